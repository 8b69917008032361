#include "schedule/CQuorvaneScheduleManager.h"

int CQuorvaneScheduleManager::CheckSchedule(unsigned long ahead)
{
    (void)ahead;
    // No alert can be due and no scheduled play picked while no schedule is
    // loaded (the alerts arrive with the schedule): nothing is inserted.
    return 0;
}

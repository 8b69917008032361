// The stored schedule of the content player, loaded through the schedule
// manager.
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CZ9PlayerAppLayer.h"

int OrvnLoadStoredSchedule(unsigned char kind)
{
    return g_QuorvaneScheduleManager.ParseSchedule(kind);
}

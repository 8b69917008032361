// The diagnostics client's console print-out of its command schedule.

#include "services/CHttpDiagAppLayer.h"

void CHttpDiagAppLayer::DisplaySchedule()
{
    m_Schedule.PrintSchedule();
}

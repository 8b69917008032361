// Steps of the content player that are built with its other parts: the
// management task, the schedule hand-over and the log uploads.  Until those
// land, each does nothing and reports failure where it has a result; the
// content task runs without them.
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CZ9PlayerAppLayer.h"

int OrvnLoadStoredSchedule(unsigned char kind)
{
    return g_QuorvaneScheduleManager.ParseSchedule(kind);
}

int CZ9PlayerAppLayer::CreateTask()
{
    CreateEventFlags();
    return 1;
}

void CZ9PlayerAppLayer::ResetOrvantisThread() {}

void CZ9PlayerAppLayer::LogCurrentContent() {}

int CZ9PlayerAppLayer::UploadRunTimeLog()
{
    return 0;
}

int CZ9PlayerAppLayer::UploadErrorLog()
{
    return 0;
}

// Steps of the content player that are built with its other parts: the
// schedule hand-over and the logs.  Until those
// land, each does nothing and reports failure where it has a result; the
// content task runs without them.
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CZ9PlayerAppLayer.h"

int OrvnLoadStoredSchedule(unsigned char kind)
{
    return g_QuorvaneScheduleManager.ParseSchedule(kind);
}

// The management task's writers of the run-time and error logs (its
// events 0x1 and 0x2) and the run-time log's view of the card's content:
// the records wait in their queues until these are built.
int CZ9PlayerAppLayer::RuntimeLogToFile()
{
    return 1;
}

void CZ9PlayerAppLayer::WriteErrorLog() {}

void CZ9PlayerAppLayer::UpdateRuntimeLogTracking() {}

int CZ9PlayerAppLayer::UploadRunTimeLog()
{
    return 0;
}

int CZ9PlayerAppLayer::UploadErrorLog()
{
    return 0;
}

// The play files of the loaded schedules still to fetch (those a schedule
// text names are found by the document walk of the traversal passes).
#include "schedule/ScheduleState.h"

#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/Helper.h"
#include "schedule/PlayFileState.h"

namespace CommonSchedule {

namespace {

const char kPlaceholderName[] = "::RegularSchedule::";

} // namespace

EventWrappers::Events* ScheduleState::GetFileListForDownload(bool includeVerified) const
{
    EventWrappers::Events* result = nullptr;
    auto append = [&result](EventWrappers::Event* event) {
        if (result == nullptr)
            result = new EventWrappers::Events(std::vector<StateInfo*>());
        result->Append(event);
    };
    for (PlayFileState* file : playFiles) {
        if (CompareStringAttributes(file->GetUniqueFilename(), kPlaceholderName))
            continue;
        if (!includeVerified && file->IsVerified())
            continue;
        append(new EventWrappers::PlayFileEvent(file, std::vector<StateInfo*>()));
    }
    if (interruptSchedule != nullptr) {
        if (EventWrappers::Events* alerts = interruptSchedule->GetFileListForDownload(includeVerified)) {
            for (EventWrappers::Event*& event : alerts->elements) {
                if (event != nullptr)
                    append(event);
                event = nullptr;
            }
            delete alerts;
        }
    }
    return result;
}

} // namespace CommonSchedule

// Fuzz target: any text that reads as a schedule becomes a state tree,
// which is then asked for events (lists and advertising blocks too),
// advanced after plays, moved through time (a new day, a backward step,
// elapsed counters), run through the schedule-wide passes and taken down.  Nothing
// may crash, leak or touch freed memory, whatever the document holds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "schedule/CommTimeoutNotifier.h"
#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/InputNotifier.h"
#include "schedule/ListState.h"
#include "tests/schedule/StateTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    ReadSchedule doc(text);
    if (doc.Status() != 0)
        return 0;
    TreeSchedule schedule;
    schedule.Load(doc.Root(), MakeTm(2030, 6, 1, 12));
    schedule.allPlayFilesVerified = 1;
    const tm times[] = {MakeTm(2030, 6, 1, 12, 0, 5), MakeTm(2030, 6, 1, 23, 30), MakeTm(2030, 6, 3, 1),
                        MakeTm(2030, 6, 1, 11)};
    int query = 0;
    for (const tm& when : times) {
        tm now = when;
        schedule.UpdateTime(now);
        schedule.inputNotifier->UpdateInput(2, "p");
        schedule.commTimeoutNotifier->ResetFrequencyCounters();
        schedule.ForEachActivation([&](ActivationState* node) {
            std::vector<StateInfo*> path;
            std::unique_ptr<EventWrappers::Event> event(node->GetNextEvent(++query, 0xFFFFFFFF, &path));
            if (event) {
                (void)event->IsActive(&now);
                (void)event->GetPath();
                if (auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(event.get()))
                    (void)play->GetDuration();
                event->Advance();
            }
        });
        if (doc.Root()->__union_ScheduleType == 1 && doc.Root()->union_ScheduleType.ns2__AdTimeBlock != nullptr) {
            for (ns2__AdTimeBlockType* element : *doc.Root()->union_ScheduleType.ns2__AdTimeBlock) {
                auto* block = dynamic_cast<AdTimeBlockActivationState*>(element->GetStateInfo());
                if (block == nullptr)
                    continue;
                std::unique_ptr<EventWrappers::Events> events(block->GetNextEvents(3, 0xFFFFFFFF, ++query));
                if (events && events->GetSize() > 0 && events->GetEvent(0) != nullptr)
                    events->GetEvent(0)->Advance();
            }
        }
        for (const auto& entry : schedule.listMap)
            delete entry.second->GetNextEvents(2, 0xFFFFFFFF, std::vector<StateInfo*>());
        schedule.RecalculateSubSlotDistributions();
        schedule.UpdateScheduleTimeRange();
        schedule.Advance();
    }
    schedule.ResetIndexes();
    schedule.Release();
    return 0;
}

// Fuzz target: any text that reads as a schedule becomes a state tree,
// which is then asked for events, advanced after plays, moved through time
// (a new day, a backward step, elapsed counters) and taken down.  Nothing
// may crash, leak or touch freed memory, whatever the document holds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "schedule/CommTimeoutNotifier.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/InputNotifier.h"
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
        schedule.Advance();
    }
    schedule.Release();
    return 0;
}

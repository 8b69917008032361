// Fuzz target: the engine through its facade.  The input is two texts
// split at the first NUL byte (the second is empty without one): the first
// is loaded as the schedule manager loads a file (forced), the second then
// arrives unforced, on the alert road when it reads like an alert response
// or a zones document, else as a schedule (a merge).  Then picks at
// pseudo-random times drawn from the input (forwards and backwards over
// two weeks) ask every zone for events, and the download lists are taken.
// Nothing may crash, leak, hang or touch freed memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/QorDate.h"
#include "schedule/Schedule.h"

namespace {

class Engine : public CommonSchedule::Schedule
{
public:
    Engine() = default;
};

// A small generator seeded from the input, so a finding replays.
struct Draw
{
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string first = input.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);
    Draw draw{14695981039346656037ull};
    for (unsigned char c : input)
        draw.state = (draw.state ^ c) * 1099511628211ull;

    Engine engine;
    const int32_t start = QorDate(2030, 6, 3, 6, 0, 0, false).GetTimeTDate();
    tm now = QorDate(start, false).GetTmDate();
    engine.UpdateSchedule(first, true, &now);
    if (!second.empty()) {
        now = QorDate(start + 3600, false).GetTmDate();
        if (second.find("GetAlertsResponse") != std::string::npos || CommonSchedule::Schedule::IsZoneSchedule(second))
            engine.UpdateInterruptSchedule(second, false, &now);
        else
            engine.UpdateSchedule(second, false, &now);
    }

    // The content counts as present, so that play files are picked.
    std::unique_ptr<EventWrappers::Events> files(engine.GetFileListForDownload(true));
    for (int k = 0; k < files->GetSize(); ++k)
        if (auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(files->GetEvent(k)))
            play->SetVerifiedStatus(true);
    files.reset();

    std::unique_ptr<std::vector<std::string>> zones(engine.GetAllZoneIds());
    int32_t at = start;
    for (int k = 0; k < 24; ++k) {
        // Mostly forwards by up to a day, sometimes back by up to a week.
        const uint32_t step = draw.Next();
        at += (step & 7) == 0 ? -static_cast<int32_t>(step % (7 * 86400)) : static_cast<int32_t>(step % 86400);
        tm when = QorDate(at, false).GetTmDate();
        engine.UpdateTime(&when);
        if ((step & 15) == 1) {
            when = QorDate(at, false).GetTmDate();
            engine.UpdateInput("p", static_cast<int>(step >> 8) % 4, &when);
            engine.UpdateCommTimeout(&when);
        }
        for (const std::string& zone : *zones) {
            std::unique_ptr<EventWrappers::Events> events(
                engine.GetNextEvents(1 + static_cast<int>(step % 3), (step & 32) ? 0xFFFFFFFFul : 1ul, zone));
            if (!events || events->GetSize() == 0 || events->GetEvent(0) == nullptr)
                continue;
            EventWrappers::Event* event = events->GetEvent(0);
            (void)event->IsActive(&when);
            if (auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(event))
                (void)play->GetDuration();
            event->Advance();
        }
    }

    delete engine.GetFileListForDownload(false);
    delete CommonSchedule::Schedule::GetFilesForDownloadFromXML(first);
    if (!second.empty())
        delete CommonSchedule::Schedule::GetFilesForDownloadFromXML(second);
    return 0;
}

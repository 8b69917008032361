// One evaluation of a replay as the playlist feed makes it: the next
// play-file event asked for, its pick noted with its duration, the event
// advanced and the clock moved on by that duration (one second when
// nothing came, or for a play shorter than a second).
#ifndef TESTS_SCHEDULE_REPLAYSTEP_H
#define TESTS_SCHEDULE_REPLAYSTEP_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/Schedule.h"

// False when the engine gave an event that is not a play file. A step
// with nothing to play notes "none <time>" when `noteNone` is set.
inline bool ReplayStep(CommonSchedule::Schedule& engine, int32_t& now, std::vector<std::string>& lines, bool noteNone)
{
    std::unique_ptr<EventWrappers::Events> next(engine.GetNextEvents(1, 1));
    if (next == nullptr || next->GetSize() == 0) {
        if (noteNone)
            lines.push_back("none " + std::to_string(now));
        now += 1;
        return true;
    }
    auto* event = dynamic_cast<EventWrappers::PlayFileEvent*>(next->GetEvent(0));
    if (event == nullptr) {
        ADD_FAILURE() << "not a play file at " << now;
        return false;
    }
    const int64_t ms = event->GetDuration();
    lines.push_back("pick " + std::to_string(now) + " " + event->GetUniqueFilename() + " " + std::to_string(ms));
    event->Advance();
    now += static_cast<int32_t>(std::max<int64_t>(1, ms / 1000));
    return true;
}

#endif

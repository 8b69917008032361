// Time, input and communication changes passed on to a schedule state's
// notifiers.
#include "schedule/ScheduleState.h"

#include "schedule/CommTimeoutNotifier.h"
#include "schedule/InputNotifier.h"
#include "schedule/QorDate.h"
#include "schedule/TimeNotifier.h"

namespace CommonSchedule {

bool ScheduleState::UpdateTime(tm* time)
{
    if (time == nullptr || timeNotifier == nullptr)
        return false;
    // The notifier may overwrite `*time` with its next change; the alert schedule needs the time
    // originally passed in.
    tm copy = *time;
    bool changed = timeNotifier->UpdateTime(time);
    if (changed)
        RecalculateSubSlotDistributions();
    if (interruptSchedule != nullptr) {
        if (interruptSchedule->UpdateTime(&copy))
            changed = true;
        // The earlier next change wins: 500 here and 300 from the alert schedule give the caller
        // 300.
        if (QorDate(time, false).GetTimeTDate() > QorDate(&copy, false).GetTimeTDate())
            QorDate::CopyTM(time, copy);
    }
    return changed;
}

bool ScheduleState::UpdateInput(std::string port, int value, tm* time)
{
    // Evaluated separately, because a single `||` would skip the input update whenever the time
    // had already brought a change.
    const bool timed = timeNotifier != nullptr && time != nullptr && timeNotifier->UpdateTime(time);
    const bool input = inputNotifier != nullptr && inputNotifier->UpdateInput(value, port);
    return timed || input;
}

// The time passed in is not used.
bool ScheduleState::UpdateCommTimeout(tm*)
{
    return commTimeoutNotifier != nullptr && commTimeoutNotifier->ResetFrequencyCounters();
}

} // namespace CommonSchedule

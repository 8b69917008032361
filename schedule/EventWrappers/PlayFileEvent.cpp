/*
 * Answers questions about a play file by asking the state behind the event, with a fixed default
 * when that pointer is null. Duration and activity work as a pair: both go through Recompute,
 * which leaves its result in lastDuration, and IsActive repeats it only when the asked time
 * differs from durationTime or effectiveTp holds kTpNotComputed. Placeholders can shorten the
 * duration and can veto activity.
 */
#include "schedule/EventWrappers/PlayFileEvent.h"

#include "schedule/PlayFileState.h"
#include "schedule/QorDate.h"

namespace EventWrappers {

PlayFileEvent::PlayFileEvent(PlayFileState* state, std::vector<StateInfo*> statePath)
    : Event(state, std::move(statePath)), lastDuration(-1), durationTime(0), effectiveTp(kTpNotComputed)
{
}

PlayFileEvent::~PlayFileEvent()
{
}

// The copy shares the state pointer and starts with an empty duration cache, so its first activity
// test recomputes.
Event* PlayFileEvent::Clone()
{
    Event* copy = new PlayFileEvent(State(), path);
    ClonePlaceholdersInto(copy);
    return copy;
}

PlayFileState* PlayFileEvent::State() const
{
    return static_cast<PlayFileState*>(eventState);
}

std::string PlayFileEvent::GetActivationPriority()
{
    return State() != nullptr ? State()->GetActivationPriority() : std::string();
}

std::string PlayFileEvent::GetFileHash()
{
    return State() != nullptr ? State()->GetFileHash() : std::string();
}

uint32_t PlayFileEvent::GetFileId()
{
    return State() != nullptr ? State()->GetFileId() : 0;
}

int PlayFileEvent::GetFilePriority()
{
    return State() != nullptr ? State()->GetFilePriority() : 0;
}

uint32_t PlayFileEvent::GetFileSize()
{
    return State() != nullptr ? State()->GetFileSize() : 0;
}

// Reduces the state's answer to 1 or 0, whatever nonzero value it gives.
uint32_t PlayFileEvent::GetNumberRunTimes()
{
    return State() != nullptr && State()->GetNumberRunTimes() ? 1 : 0;
}

std::string PlayFileEvent::GetPlaylistId()
{
    return State() != nullptr ? State()->GetPlaylistId() : std::string();
}

std::string PlayFileEvent::GetUniqueFilename()
{
    return State() != nullptr ? State()->GetUniqueFilename() : std::string();
}

std::string PlayFileEvent::GetMediaLinkEntryUrl()
{
    return State() != nullptr ? State()->GetMediaLinkEntryUrl() : std::string();
}

int32_t PlayFileEvent::GetTp()
{
    return State() != nullptr ? State()->GetTp() : 10000;
}

std::string PlayFileEvent::GetTransitionName()
{
    return State() != nullptr ? State()->GetTransitionName() : std::string();
}

std::string PlayFileEvent::GetTransitionDirection()
{
    return State() != nullptr ? State()->GetTransitionDirection() : std::string();
}

int64_t PlayFileEvent::GetTransitionDurationInMs()
{
    return State() != nullptr ? State()->GetTransitionDurationInMs() : 0;
}

// Uses State() unchecked, so callers test it for null first, as GetDuration and IsActive do.
void PlayFileEvent::Recompute()
{
    lastDuration = State()->GetDuration(&path, durationTime, effectiveTp);
}

int64_t PlayFileEvent::GetDuration()
{
    if (State() == nullptr)
        return 0;
    Recompute();
    if (!placeholders.empty()) {
        PlayFileEvent* first = dynamic_cast<PlayFileEvent*>(placeholders.front());
        // A lower tp number wins here, so the placeholders bound the duration only when the first
        // of them is a play file with a smaller tp; an equal tp leaves lastDuration alone.
        if (first != nullptr && effectiveTp > first->GetTp()) {
            int64_t sum = 0;
            for (Event* placeholder : placeholders)
                if (PlayFileEvent* play = dynamic_cast<PlayFileEvent*>(placeholder))
                    sum += play->GetDuration();
            // With lastDuration 30000, placeholders of 10000 and 15000 give 25000, while 20000 and
            // 15000 give 30000.
            return sum < lastDuration ? sum : lastDuration;
        }
    }
    return lastDuration;
}

bool PlayFileEvent::IsActive(tm first, tm second)
{
    if (State() == nullptr)
        return false;
    const int32_t t = QorDate::TmToTimeT(&second, false);
    if (t != durationTime || effectiveTp == kTpNotComputed)
        Recompute();
    if (!ArePlaceholdersActive(&first))
        return false;
    return State()->IsActive(&first, &path, effectiveTp);
}

void PlayFileEvent::SetVerifiedStatus(bool verified)
{
    if (State() != nullptr)
        State()->SetVerifiedStatus(verified);
}

} // namespace EventWrappers

// Which events come next for one schedule state: the scan of its tree and
// the evaluation merged with the interrupt schedule, which pre-empts the
// regular one while it is active.
#include "schedule/ScheduleState.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gsoapgenerated/soapStub.h"
#include "schedule/ActivationState.h"
#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/QorDate.h"
#include "schedule/RunItems.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"

namespace CommonSchedule {

namespace {

const char kPlaceholderName[] = "::RegularSchedule::";

// Bound on every loop of the pre-emption, whatever the documents say.
const int kMaxRounds = 1000;

EventWrappers::PlayFileEvent* AsPlayFile(EventWrappers::Event* event)
{
    // Accepting null lets DurationOf, TpOf and IsPlaceholder be called on an empty slot without a
    // test of their own.
    if (event == nullptr || event->GetWrapperType() != EventWrappers::KIND_PLAY_FILE)
        return nullptr;
    return dynamic_cast<EventWrappers::PlayFileEvent*>(event);
}

// Milliseconds; events of other kinds than play files last nothing.
int64_t DurationOf(EventWrappers::Event* event)
{
    EventWrappers::PlayFileEvent* file = AsPlayFile(event);
    return file != nullptr ? file->GetDuration() : 0;
}

int32_t TpOf(EventWrappers::Event* event)
{
    // Events that are not play files count as 10000. In the merge, the test `tp <
    // TpOf(placeholder)` therefore stops such an event only against a placeholder whose tp is
    // above 10000.
    EventWrappers::PlayFileEvent* file = AsPlayFile(event);
    return file != nullptr ? file->GetTp() : 10000;
}

bool IsEmpty(EventWrappers::Events* list)
{
    // A cleared first slot counts as empty too, which is the state TakeFirst leaves a list in.
    return list == nullptr || list->GetSize() == 0 || list->GetEvent(0) == nullptr;
}

// Takes the first event out of the list (its slot cleared).
EventWrappers::Event* TakeFirst(EventWrappers::Events* list)
{
    // Call this only after IsEmpty has returned false. The caller owns the event from here on, and
    // the cleared slot keeps the list's deletion from reaching it.
    EventWrappers::Event* event = list->GetEvent(0);
    list->elements[0] = nullptr;
    return event;
}

} // namespace

// Builds the play file event that stands for a stretch of time up to `cutoff`. Both times are in
// seconds, while the duration is in milliseconds.
EventWrappers::Event* ScheduleState::MakePlaceholder(long cutoff, long now)
{
    ns2__PlayFileType element;
    int32_t tp = 10;
    element.fid = 0;
    element.ufn = kPlaceholderName;
    element.tp = &tp;
    EventWrappers::SelfContainedPlayFileEvent* placeholder = new EventWrappers::SelfContainedPlayFileEvent(&element);
    // The element points at a local integer, so the pointer is taken out before the element is
    // destroyed.
    element.tp = nullptr;
    placeholder->SetDeactivateTime(static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, cutoff))));
    // Widened to 64 bits before multiplying, since long may have only 32. A cutoff of 1005 at now
    // 1000 gives 5000; a cutoff before now gives 0, and a gap of more than 2147483 seconds is held
    // at INT32_MAX.
    const int64_t length = (static_cast<int64_t>(cutoff) - static_cast<int64_t>(now)) * 1000;
    placeholder->duration = std::max<int64_t>(0, std::min<int64_t>(INT32_MAX, length));
    return placeholder;
}

namespace {

void Append(EventWrappers::Events*& list, EventWrappers::Event* event, int reserve)
{
    // The list is made with the first event, so a null list tells the callers that nothing was
    // collected. `reserve` matters only at that moment.
    if (list == nullptr) {
        list = new EventWrappers::Events(std::vector<StateInfo*>());
        list->Reserve(reserve);
    }
    list->Append(event);
}

// Moves the interrupt schedule's clock by whole seconds of `milliseconds`;
// false when it did not move.
bool RunAhead(ScheduleState* interrupt, QorDate& clock, int64_t milliseconds)
{
    // Parts of a second are dropped: 2500 moves the clock by 2 seconds, and 999 does not move it.
    // Callers must stop on false, because asking again at an unchanged time could return the same
    // placeholder round after round.
    const int64_t seconds = milliseconds / 1000;
    if (seconds <= 0)
        return false;
    clock.AddSeconds(static_cast<int>(std::min<int64_t>(seconds, INT32_MAX)));
    tm next = clock.GetTmDate();
    interrupt->UpdateTime(&next);
    return true;
}

} // namespace

bool ScheduleState::IsActive()
{
    // Only the end is tested, and it is exclusive. A schedule whose start still lies ahead
    // therefore counts as active, which the merge relies on to announce the coming start with a
    // placeholder.
    return timeRange != nullptr && timeNotifier != nullptr && timeNotifier->GetCurrentTimeT() < timeRange->GetEnd();
}

long ScheduleState::CalculateCutoffTime(long t)
{
    int64_t hold = 0;
    if (MinHoldTime* record = GetMinHoldTime()) {
        // Rounds the hold time up to whole seconds, so 2500 ms becomes 3 and 2000 ms stays 2. The
        // record belongs to this method, which deletes it.
        hold = record->first / 1000 + (record->first % 1000 > 0 ? 1 : 0);
        delete record;
    }
    int64_t cutoff = static_cast<int64_t>(t) + hold;
    if (interruptSchedule != nullptr && interruptSchedule->timeRange != nullptr) {
        const int64_t start = interruptSchedule->timeRange->GetStart();
        // The later of the hold's end and the interrupt's start wins. With t = 100 and a hold of 3
        // seconds, a start at 110 gives 110, while a start at 102 gives 103.
        if (start > t && start > cutoff)
            cutoff = start;
    }
    return static_cast<long>(cutoff);
}

// Scans this state's own tree without regard to the interrupt schedule. Calls that repeat the same
// query number go on in the rotation where the last one stopped; a number that differs from the
// stored one sends it back to rotationStart.
EventWrappers::Events* ScheduleState::GetNextEvents(int count, unsigned long kindMask, int query)
{
    std::vector<StateInfo*> path;
    if (count < 1 || document == nullptr)
        return new EventWrappers::Events(path);
    if (query != queryNumber) {
        queryNumber = query;
        rotationIndex = rotationStart;
    }
    EventWrappers::Events* working = nullptr;
    auto collect = [&working, count](EventWrappers::Event* event) {
        if (event != nullptr)
            Append(working, event, count);
    };

    if (document->__union_ScheduleType == 1) {
        const std::vector<ns2__AdTimeBlockType*>* blocks = document->union_ScheduleType.ns2__AdTimeBlock;
        const int n = blocks != nullptr ? static_cast<int>(blocks->size()) : 0;
        for (int k = std::max(0, rotationIndex); k < n; ++k) {
            ns2__AdTimeBlockType* element = (*blocks)[static_cast<size_t>(k)];
            AdTimeBlockActivationState* block =
                element != nullptr ? dynamic_cast<AdTimeBlockActivationState*>(element->GetStateInfo()) : nullptr;
            // The first active block from rotationIndex on is the only one asked, even if it has
            // no event to give. The default element below then fills in.
            if (block == nullptr || !block->IsActive())
                continue;
            working = block->GetNextEvents(count, kindMask, queryNumber);
            break;
        }
    } else if (document->__union_ScheduleType == 2) {
        bool exclusive = false;
        int requests = 0;
        for (ActivationState* activation : exclusiveActivations) {
            if (!activation->IsActive())
                continue;
            exclusive = true;
            // `requests` is not reset between activations and also counts requests that gave
            // nothing. The first active exclusive activation thus uses up the whole count, and the
            // ordinary run is skipped even if it yielded no event.
            while (requests < count) {
                ++requests;
                std::vector<StateInfo*> fresh;
                collect(activation->GetNextEvent(queryNumber, kindMask, &fresh));
            }
        }
        const ___ns2__union_ScheduleType_& run = document->union_ScheduleType.__union_ScheduleType_;
        const int n = run.__size_union_ScheduleType_;
        if (!exclusive && n > 0) {
            // Brings the index into range if the run has become shorter: 7 with 3 items becomes 1.
            // The unsigned arithmetic keeps the result from being negative.
            rotationIndex = static_cast<int32_t>(static_cast<uint32_t>(rotationIndex) % static_cast<uint32_t>(n));
            int collected = 0;
            int collectedAtCycleStart = 0;
            const int32_t start = rotationIndex;
            // Goes round the run until `count` events are collected. With 3 items of which the
            // first and third yield, and a count of 5 from index 0, the cycles end at 2 and 4
            // events, and the third cycle stops after its first item.
            for (;;) {
                const __ns2__union_ScheduleType_& item = run.__union_ScheduleType_[rotationIndex];
                gSoapToStateInfo* element = RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_);
                if (StateInfo* node = element != nullptr ? element->GetStateInfo() : nullptr) {
                    std::vector<StateInfo*> fresh;
                    if (EventWrappers::Event* event = node->GetNextEvent(queryNumber, kindMask, &fresh)) {
                        collect(event);
                        ++collected;
                    }
                }
                // Advanced before the exit test, so the next call with the same query number
                // starts at the item after the last one asked.
                rotationIndex = (rotationIndex + 1) % n;
                if (collected >= count)
                    break;
                if (rotationIndex == start) {
                    // A full cycle that added nothing ends the scan.
                    if (collected == collectedAtCycleStart)
                        break;
                    collectedAtCycleStart = collected;
                }
            }
        }
    }

    // The default element is asked only when the scan collected nothing. It alone fills `path`, so
    // in every other case the result carries an empty path.
    if (IsEmpty(working) && document->ns2__Default != nullptr) {
        if (StateInfo* fallback = document->ns2__Default->GetStateInfo()) {
            for (int k = 0; k < count; ++k) {
                EventWrappers::Event* event = fallback->GetNextEvent(queryNumber, kindMask, &path);
                if (event == nullptr)
                    break;
                collect(event);
            }
        }
    }
    EventWrappers::Events* result = new EventWrappers::Events(path);
    if (working != nullptr) {
        result->Reserve(count);
        EventWrappers::Events::Unroll(result, count, working);
        delete working;
    }
    return result;
}

EventWrappers::Events* ScheduleState::GetNextEvents(int count, unsigned long kindMask, bool useInterrupt)
{
    if (count < 1 || document == nullptr)
        return new EventWrappers::Events(std::vector<StateInfo*>());
    ScheduleState* interrupt = interruptSchedule;
    // The cast selects the overload that scans one tree; a bool would call this method again. The
    // raised number makes that scan start its rotation afresh.
    if (interrupt == nullptr || !useInterrupt || !interrupt->IsActive())
        return GetNextEvents(count, kindMask, static_cast<int>(queryNumber + 1));

    // The merge moves this state's clock forward event by event to learn what follows, so the real
    // time is kept here and restored after the loop.
    tm saved = timeNotifier->GetCurrentTime();
    // All rounds share one number, because a new one in each round would reset the rotations and
    // repeat the same items.
    const int query = ++queryNumber;
    int steps = count;
    EventWrappers::Events* working = nullptr;
    for (int round = 0; round < kMaxRounds; ++round) {
        EventWrappers::Events* t = interrupt->GetNextEvents(1, kindMask, query);
        EventWrappers::Events* r = GetNextEvents(1, kindMask, query);
        EventWrappers::Event* appended = nullptr;
        bool leave = false;
        if (IsEmpty(t) && IsEmpty(r)) {
            leave = true;
        } else if (IsEmpty(t)) {
            appended = TakeFirst(r);
            const int64_t now = timeNotifier->GetCurrentTimeT();
            // The interrupt schedule is still to start, so the regular event carries a placeholder
            // ending at the cutoff. At now 1000, with no hold time and a start at 1030, its
            // deactivation time is 1030 and its duration 30000.
            if (interrupt->timeRange != nullptr && interrupt->timeRange->GetStart() > now)
                appended->placeholders.push_back(MakePlaceholder(CalculateCutoffTime(static_cast<long>(now)), static_cast<long>(now)));
        } else if (!IsPlaceholder(t->GetEvent(0))) {
            appended = TakeFirst(t);
            appended->SetIsInterrupt();
        } else if (!IsEmpty(r)) {
            // The interrupt schedule gives this time back to the regular one. Its placeholders are
            // gathered on the regular event until they cover its duration: an event of 30000 ms
            // over placeholders of 10000 ms takes three.
            appended = TakeFirst(r);
            const int32_t held = static_cast<int32_t>(DurationOf(appended));
            const int32_t tp = TpOf(appended);
            int64_t sum = 0;
            tm start = interrupt->timeNotifier->GetCurrentTime();
            QorDate clock(&start, false);
            for (int inner = 0; inner < kMaxRounds; ++inner) {
                EventWrappers::Event* placeholder = TakeFirst(t);
                appended->placeholders.push_back(placeholder);
                const int64_t length = DurationOf(placeholder);
                // RunAhead stands first, so the interrupt's clock moves even when one of the later
                // tests ends the loop.
                if (!RunAhead(interrupt, clock, length) || !interrupt->IsActive() || tp < TpOf(placeholder))
                    break;
                sum += length;
                if (sum >= held)
                    break;
                delete t;
                t = interrupt->GetNextEvents(1, kindMask, query);
                // Also keeps the rule that TakeFirst at the top of the loop finds a placeholder in
                // `t`.
                if (IsEmpty(t) || !IsPlaceholder(t->GetEvent(0)))
                    break;
            }
        } else {
            // With no regular event to fill the placeholder's time, the interrupt's clock skips
            // over placeholders until a real event turns up. The whole merge ends if the clock
            // cannot move, the schedule runs out or no event is left.
            tm start = interrupt->timeNotifier->GetCurrentTime();
            QorDate clock(&start, false);
            for (int inner = 0; inner < kMaxRounds && !leave; ++inner) {
                if (!RunAhead(interrupt, clock, DurationOf(t->GetEvent(0))) || !interrupt->IsActive()) {
                    leave = true;
                    break;
                }
                delete t;
                t = interrupt->GetNextEvents(1, kindMask, query);
                if (IsEmpty(t)) {
                    leave = true;
                } else if (!IsPlaceholder(t->GetEvent(0))) {
                    appended = TakeFirst(t);
                    break;
                }
            }
            // Covers the case where the inner rounds are used up without an event; the outer loop
            // would otherwise start the same search again.
            if (appended == nullptr)
                leave = true;
        }
        if (appended != nullptr) {
            Append(working, appended, count);
            const int64_t now = timeNotifier->GetCurrentTimeT();
            // The next round looks at the moment this event ends, in whole seconds: 7500 ms moves
            // the clock by 7. An event that is not a play file lasts 0 and leaves the time where
            // it is.
            QorDate next(static_cast<int32_t>(std::min<int64_t>(INT32_MAX, now + DurationOf(appended) / 1000)), false);
            tm moved = next.GetTmDate();
            UpdateTime(&moved);
        }
        delete t;
        delete r;
        // The merge also stops when the interrupt schedule is over, so the result can hold fewer
        // than `count` events.
        if (leave || !interrupt->IsActive() || --steps <= 0)
            break;
    }
    UpdateTime(&saved);

    EventWrappers::Events* result = new EventWrappers::Events(std::vector<StateInfo*>());
    if (working != nullptr) {
        result->Reserve(count);
        EventWrappers::Events::Unroll(result, count, working);
        delete working;
    }
    return result;
}

} // namespace CommonSchedule

// The name alone decides, so a play file in a document that carries this name is a placeholder
// just like one from MakePlaceholder. Null and events of other kinds give false.
bool IsPlaceholder(EventWrappers::Event* event)
{
    EventWrappers::PlayFileEvent* file = CommonSchedule::AsPlayFile(event);
    return file != nullptr && file->GetUniqueFilename() == CommonSchedule::kPlaceholderName;
}

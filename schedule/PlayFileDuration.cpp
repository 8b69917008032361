// The length of one play of a play file: its own duration or expiration,
// the schedule's minimum hold time, the slot of an advertising time block
// and the ends of the time spans and blocks above it, arbitrated by their
// precedence ("tp": lower is stronger, a tie never overrides).
#include "schedule/PlayFileState.h"

#include <memory>
#include <utility>

#include "gsoapgenerated/soapStub.h"
#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/AncestorWalk.h"
#include "schedule/Duration.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeBlockActivationState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeSpanActivationState.h"

// Hands back the clock reading it used, so the caller can work out the end from the same second.
// Without a time notifier the time is 0.
int32_t PlayFileState::GetDuration(std::vector<StateInfo*>* path, int32_t& now, int32_t& tp)
{
    now = owner != nullptr && owner->timeNotifier != nullptr ? owner->timeNotifier->GetCurrentTimeT() : 0;
    return CalculateDuration(path, now, tp);
}

int32_t PlayFileState::CalculateDuration(std::vector<StateInfo*>* path, int32_t now, int32_t& tp)
{
    int32_t effectiveTp = GetTp();
    // Set at once, so that the early returns also report a precedence.
    tp = effectiveTp;

    // The ancestors, nearest first, up to the schedule root.
    std::vector<StateInfo*> chain;
    bool inAdBlock = false;
    int64_t slotDuration = 0;
    int32_t slotTp = 0;
    const std::vector<StateInfo*> noPath;
    AncestorWalk walk(this, path != nullptr ? *path : noPath);
    while (StateInfo* ancestor = walk.Next()) {
        chain.push_back(ancestor);
        const int type = ancestor->TypeNumber();
        if (type == SOAP_CS_TYPE_ns2__AdTimeBlockType) {
            if (AdTimeBlockActivationState* block = dynamic_cast<AdTimeBlockActivationState*>(ancestor)) {
                // Each block found overwrites the last, so with nested blocks the outermost one
                // supplies the slot.
                inAdBlock = true;
                slotDuration = block->slotDuration;
                slotTp = block->GetTp();
            }
        }
        if (type == SOAP_CS_TYPE_ns2__ScheduleType)
            break;
    }
    if (walk.Stuck())
        return 0;

    bool hasHold = false;
    int64_t holdMs = 0;
    int32_t holdTp = 0;
    if (owner != nullptr) {
        // The pair is owned here: first is the hold time in milliseconds, second its precedence.
        std::unique_ptr<std::pair<int32_t, int32_t>> hold(owner->GetMinHoldTime());
        if (hold) {
            hasHold = true;
            holdMs = hold->first;
            holdTp = hold->second;
        }
    }

    ns2__PlayFileType* element = Element();
    const bool hasDur = element != nullptr && element->dur != nullptr;
    int64_t d = 0;
    if (hasDur) {
        d = Duration(*element->dur).GetDurationInMilliSeconds();
        const bool adBased = owner != nullptr && owner->IsAdBasedScheduleType();
        // An explicit duration of zero means no play, unless a hold time or an ad-based schedule
        // may still give it a length.
        if (!adBased && !hasHold && d == 0)
            return 0;
    } else {
        const int64_t expiration = GetExpirationDateTime();
        // The expiration second itself still counts: at time 100 with expiration 109 the length is
        // 10000 ms.
        if (expiration != 0 && expiration + 1 > now) {
            d = (expiration + 1 - now) * 1000;
            if (d > INT32_MAX)
                d = INT32_MAX;
        }
    }
    const bool explicitDuration = hasDur && d != 0;

    // The slot fills in a missing length and shortens a longer one if its precedence is stronger.
    // A file of 45000 ms with tp 3 in a slot of 30000 ms with tp 1 is cut to 30000; with equal tp
    // it keeps 45000.
    if (inAdBlock) {
        if (d <= 0)
            d = slotDuration;
        if (hasHold && holdMs > slotDuration && holdTp > slotTp)
            holdMs = slotDuration;
        if (d > slotDuration && effectiveTp > slotTp)
            d = slotDuration;
    }

    // A stronger hold time lengthens a short play and passes its precedence on: 5000 ms with tp 5
    // under a hold of 10000 ms with tp 2 becomes 10000 ms with tp 2.
    if (hasHold && d <= holdMs && effectiveTp > holdTp) {
        d = holdMs;
        effectiveTp = holdTp;
    }

    // The clock counts seconds, so the end is kept as whole seconds plus a rest: 12345 ms is now +
    // 12 and 345.
    int64_t endSeconds = static_cast<int64_t>(now) + d / 1000;
    int64_t endMs = d - (d / 1000) * 1000;
    const int64_t holdEnd = static_cast<int64_t>(now) + (hasHold ? holdMs / 1000 : 0);
    QorDate maxDate(false);
    maxDate.SetMaxDate();
    int64_t earliest = maxDate.GetTimeTDate();

    for (StateInfo* node : chain) {
        int64_t end;
        int32_t nodeTp;
        switch (node->TypeNumber()) {
        case SOAP_CS_TYPE_ns2__TimeSpanType:
        case SOAP_CS_TYPE_ns2__SubSlotType: {
            TimeSpanActivationState* span = dynamic_cast<TimeSpanActivationState*>(node);
            if (span == nullptr)
                continue;
            end = span->GetEndDate();
            nodeTp = span->GetTp();
            break;
        }
        case SOAP_CS_TYPE_ns2__TimeBlockType:
        case SOAP_CS_TYPE_ns2__AdTimeBlockType: {
            TimeBlockActivationState* block = dynamic_cast<TimeBlockActivationState*>(node);
            if (block == nullptr)
                continue;
            end = block->GetEndTime(now);
            nodeTp = block->GetTp();
            break;
        }
        default:
            continue;
        }
        // The end second is included, so the play may last until the start of the next one.
        const int64_t bound = end + 1;
        if (bound < earliest)
            earliest = bound;
        // At time 1000 a play of 60 s with tp 3 ends at 1060. A span ending at 1029 with tp 1 cuts
        // it to 1030, but a hold of 45 s with tp 0 moves that back to 1045. The cut leaves
        // effectiveTp unchanged, so further ancestors are not measured against this one.
        if ((bound < endSeconds || (bound == endSeconds && endMs > 0)) && nodeTp < effectiveTp) {
            endSeconds = bound;
            endMs = 0;
            if (hasHold && endSeconds < holdEnd && nodeTp > holdTp) {
                endSeconds = holdEnd;
                effectiveTp = holdTp;
            }
        }
    }

    // With neither a hold nor a duration of its own, the file follows the earliest end above it,
    // whatever the precedences. Inside a block with a slot that end can just shorten the play, not
    // extend it.
    if (!hasHold && !explicitDuration) {
        if (!inAdBlock || slotDuration == 0) {
            endSeconds = earliest;
            endMs = 0;
        } else if (endSeconds > earliest || (endSeconds == earliest && endMs > 0)) {
            endSeconds = earliest;
            endMs = 0;
        }
    }

    tp = effectiveTp;
    if (endSeconds > now || (endSeconds == now && endMs > 0)) {
        const int64_t seconds = endSeconds - now;
        // 2147482 s plus 999 ms still fits in 32 bits; one second more could overflow, so longer
        // plays return the maximum.
        if (seconds > 2147482)
            return INT32_MAX;
        return static_cast<int32_t>(seconds * 1000 + endMs);
    }
    return 0;
}

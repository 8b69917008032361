/*
 * Decides whether a scheduled file can play and hands out its play event, turning to the node of
 * its default activation when it cannot. The answer rests on shared state: active, the cached
 * verdict of ReEvaluateActivation; remainingRuns, which Advance counts down; and verified, which
 * the owner's allPlayFilesVerified can stand in for. The expiration text edt drives dateTimeRange.
 * Changing it takes a fixed order: unregister from the time notifier, rebuild or drop the range,
 * then register again if a range remains. UpdatePlayFile and ReinitializeState both follow it, and
 * Dispose withdraws the registrations before it deletes the range.
 */
#include "schedule/PlayFileState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/DefaultActivationState.h"
#include "schedule/Duration.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/Helper.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"

const char* const PlayFileState::kPlaceholderName = "::RegularSchedule::";

// A missing nrt means unlimited runs, while an nrt of 0 is taken literally and leaves the node
// unplayable from the start.
PlayFileState::PlayFileState(ns2__PlayFileType* element, CommonSchedule::ScheduleState* scheduleOwner)
    : EventState(element), verified(false), dateTimeRange(nullptr), active(true),
      remainingRuns(element != nullptr && element->nrt != nullptr ? *element->nrt : kUnlimitedRuns),
      owner(nullptr)
{
    InitDateTimeRange();
    // Only the placeholder entry starts out verified. Other files need SetVerifiedStatus(true) or
    // the owner's flag before Playable lets them through.
    verified = element != nullptr && element->ufn == kPlaceholderName;
    if (scheduleOwner != nullptr)
        scheduleOwner->RegisterPlayFile(this);
    // Set after the registration, so while RegisterPlayFile runs the owner is still null and
    // IsVerified answers from the node's own flag.
    owner = scheduleOwner;
}

PlayFileState::~PlayFileState()
{
    // Inside a destructor the virtual call resolves to this class's Dispose, which returns at once
    // if the node is already marked disposed.
    Dispose(owner);
}

ns2__PlayFileType* PlayFileState::Element() const
{
    return static_cast<ns2__PlayFileType*>(soapObject);
}

StateInfo* PlayFileState::DefaultChild() const
{
    if (Element() == nullptr || Element()->ns2__Default == nullptr)
        return nullptr;
    return Element()->ns2__Default->GetStateInfo();
}

void PlayFileState::RegisterWindow(CommonSchedule::ScheduleState* schedule)
{
    // The cast selects the TimeTriggeredNode base, whose address can differ from that of the
    // EventState base; UnRegisterWindow passes the same pointer.
    if (schedule != nullptr && schedule->timeNotifier != nullptr)
        schedule->timeNotifier->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(this));
}

void PlayFileState::UnRegisterWindow(CommonSchedule::ScheduleState* schedule)
{
    if (schedule != nullptr && schedule->timeNotifier != nullptr)
        schedule->timeNotifier->UnRegister(static_cast<OptimizationStructures::TimeTriggeredNode*>(this));
}

void PlayFileState::DropWindow()
{
    // Without a range IsActive(int32_t) answers true, so the cached flag has to follow; a node
    // whose window had expired would otherwise stay unplayable. Callers unregister from the
    // notifier first, since this method does not.
    active = true;
    delete dateTimeRange;
    dateTimeRange = nullptr;
}

void PlayFileState::Dispose(CommonSchedule::ScheduleState* schedule)
{
    if (disposed)
        return;
    // The registries and the notifier the node entered are its owner's.
    CommonSchedule::ScheduleState* registry = owner != nullptr ? owner : schedule;
    if (registry != nullptr)
        registry->UnregisterPlayFile(this);
    if (dateTimeRange != nullptr) {
        // Unregister while the range still exists: GetActivationTimes reads its end, and the
        // notifier must not keep a node that is going away.
        UnRegisterWindow(registry);
        delete dateTimeRange;
        dateTimeRange = nullptr;
    }
    // DefaultChild reaches the child through the element, so the child goes before the base class
    // cleans up.
    if (StateInfo* child = DefaultChild()) {
        child->Dispose(schedule);
        delete child;
    }
    DisposeEventState(schedule);
}

bool PlayFileState::IsVerified() const
{
    return (owner != nullptr && owner->allPlayFilesVerified) || verified;
}

bool PlayFileState::Playable() const
{
    // active holds the result of the last ReEvaluateActivation, not a fresh look at the clock, so
    // an expired window counts here only once that method has run.
    return active && remainingRuns != 0 && IsVerified();
}

bool PlayFileState::IsEligible(unsigned long kindMask)
{
    return !disposed && Playable() && FilterMatches(kindMask);
}

EventWrappers::Event* PlayFileState::GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path)
{
    // The play file takes precedence: the child is asked only when this node cannot play. The
    // query argument is merely passed on and has no effect on this node's own answer.
    if (IsEligible(kindMask))
        return new EventWrappers::PlayFileEvent(this, path != nullptr ? *path : std::vector<StateInfo*>());
    if (StateInfo* child = DefaultChild())
        return child->GetNextEvent(query, kindMask, path);
    return nullptr;
}

EventWrappers::Events* PlayFileState::GetNextEvents(int count, unsigned long kindMask, std::vector<StateInfo*> path)
{
    if (IsEligible(kindMask)) {
        // An eligible node contributes a single event whatever count asks for; count matters only
        // to the child.
        EventWrappers::Events* events = new EventWrappers::Events(path);
        events->Append(new EventWrappers::PlayFileEvent(this, path));
        return events;
    }
    if (StateInfo* child = DefaultChild())
        return child->GetNextEvents(count, kindMask, path);
    return nullptr;
}

bool PlayFileState::IsActive(tm* now, std::vector<StateInfo*>* path, int32_t limit)
{
    return Playable() && EventState::IsActive(now, path, limit);
}

bool PlayFileState::IsActive(tm* now, std::vector<StateInfo*>* path)
{
    return Playable() && EventState::IsActive(now, path);
}

void PlayFileState::Advance(std::vector<StateInfo*> path, StateInfo* stop)
{
    EventState::Advance(path, stop);
    // The count stops at 0: an exhausted play file stays exhausted.
    if (remainingRuns > 0)
        --remainingRuns;
    // Reaching 0 without an nrt means the unlimited counter has run down, so it is refilled. With
    // an nrt of 2 the count goes 2, 1, 0 and stays there; without one it falls from 4000000000 to
    // 1 and then starts again at 4000000000.
    if (remainingRuns == 0 && Element() != nullptr && Element()->nrt == nullptr)
        remainingRuns = kUnlimitedRuns;
}

bool PlayFileState::HasId()
{
    return GetFileId() != 0;
}

std::string PlayFileState::GetId()
{
    return Element() != nullptr ? Element()->ufn : std::string();
}

// Grades the likeness: 0 for nothing to compare or another element type, 1 for a play file with a
// different file id, 2 for the same file id. The type check comes first because the static_cast
// relies on it.
int PlayFileState::MatchID(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    return static_cast<ns2__PlayFileType*>(other)->fid == Element()->fid ? 2 : 1;
}

// The expiration edt is not compared, so two elements that differ only there still match;
// ReinitializeState compares it separately.
bool PlayFileState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__PlayFileType* element = static_cast<ns2__PlayFileType*>(other);
    ns2__PlayFileType* own = Element();
    return element->fid == own->fid && CompareStringAttributes(element->eid, own->eid)
        && CompareStringAttributes(element->ufn, own->ufn) && CompareUnsignedIntAttributes(element->fs, own->fs)
        && CompareStringAttributes(element->fh, own->fh) && CompareStringAttributes(element->dur, own->dur)
        && CompareStringAttributes(element->ap, own->ap) && CompareUnsignedIntAttributes(element->nrt, own->nrt)
        && CompareStringAttributes(element->plid, own->plid) && CompareFilePriorityAttributes(element->fp, own->fp)
        && CompareStringAttributes(element->mle, own->mle) && CompareStringAttributes(element->tn, own->tn)
        && CompareStringAttributes(element->tdir, own->tdir) && CompareStringAttributes(element->tdur, own->tdur);
}

int PlayFileState::MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* schedule)
{
    ns2__PlayFileType* element = static_cast<ns2__PlayFileType*>(other);
    ns2__ActivationBaseType* newChild = element != nullptr ? element->ns2__Default : nullptr;
    // The old child is looked up through the current element, so it is merged or removed before
    // the base class merge receives the new element.
    if (StateInfo* oldChild = DefaultChild()) {
        if (newChild != nullptr) {
            oldChild->MergeBranch(newChild, schedule);
        } else {
            oldChild->Dispose(schedule);
            delete oldChild;
        }
    }
    StateInfo::MergeBranch(other, schedule);
    // Runs last so that it sees the default activation the element holds after the merge.
    InitializeChildren(schedule);
    return 0;
}

void PlayFileState::InitializeChildren(CommonSchedule::ScheduleState* schedule)
{
    // A default that already has a node is left alone, so MergeBranch can call this after a merge
    // without building a second one.
    if (Element() == nullptr || Element()->ns2__Default == nullptr || Element()->ns2__Default->GetStateInfo() != nullptr)
        return;
    // No member keeps this pointer: DefaultChild finds the node again through the element, and
    // Dispose deletes it by that route.
    DefaultActivationState* child = new DefaultActivationState(Element()->ns2__Default);
    child->InitializeChildren(schedule);
    child->parents.push_back(this);
}

std::string PlayFileState::GetActivationPriority()
{
    return Element() != nullptr && Element()->ap != nullptr ? *Element()->ap : std::string();
}

std::string PlayFileState::GetFileHash()
{
    return Element() != nullptr && Element()->fh != nullptr ? *Element()->fh : std::string();
}

uint32_t PlayFileState::GetFileId() const
{
    return Element() != nullptr ? Element()->fid : 0;
}

int PlayFileState::GetFilePriority()
{
    return Element() != nullptr && Element()->fp != nullptr ? static_cast<int>(*Element()->fp) : 1;
}

uint32_t PlayFileState::GetFileSize()
{
    return Element() != nullptr && Element()->fs != nullptr ? *Element()->fs : 0;
}

std::string PlayFileState::GetPlaylistId()
{
    return Element() != nullptr && Element()->plid != nullptr ? *Element()->plid : std::string();
}

std::string PlayFileState::GetUniqueFilename()
{
    return Element() != nullptr ? Element()->ufn : std::string();
}

std::string PlayFileState::GetMediaLinkEntryUrl()
{
    return Element() != nullptr && Element()->mle != nullptr ? *Element()->mle : std::string();
}

int32_t PlayFileState::GetExpirationDateTime()
{
    if (Element() == nullptr || Element()->edt == nullptr)
        return 0;
    return QorDate::DateTimeStringToTimeT(*Element()->edt, false);
}

int32_t PlayFileState::GetTp()
{
    return Element() != nullptr && Element()->tp != nullptr ? *Element()->tp : 10000;
}

std::string PlayFileState::GetTransitionName()
{
    return Element() != nullptr && Element()->tn != nullptr ? *Element()->tn : std::string();
}

std::string PlayFileState::GetTransitionDirection()
{
    return Element() != nullptr && Element()->tdir != nullptr ? *Element()->tdir : std::string();
}

int64_t PlayFileState::GetTransitionDurationInMs()
{
    if (Element() == nullptr || Element()->tdur == nullptr)
        return 0;
    return Duration(*Element()->tdur).GetDurationInMilliSeconds();
}

// The activation window.

void PlayFileState::InitDateTimeRange()
{
    if (Element() == nullptr || Element()->edt == nullptr)
        return;
    // The start is set once, to 1970-01-01 00:00:00 or 0 seconds. Later calls only move the end
    // and keep the same range object.
    if (dateTimeRange == nullptr) {
        dateTimeRange = new TimeRange();
        QorDate start(false);
        start.SetMinDate();
        dateTimeRange->SetStart(start.GetTimeTDate());
    }
    dateTimeRange->SetEnd(QorDate(*Element()->edt, QorDate::KIND_DATETIME, false).GetTimeTDate());
}

bool PlayFileState::IsActive(int32_t now)
{
    if (dateTimeRange == nullptr)
        return true;
    // The comparison of start and end closes a window whose end is 0. An edt of
    // 2023-02-29T10:00:00 is no calendar date, so QorDate turns it into 1970-01-01 00:00:00 and
    // the window admits no time at all.
    return dateTimeRange->IsInRange(now) && dateTimeRange->GetStart() < dateTimeRange->GetEnd();
}

bool PlayFileState::ReEvaluateActivation(int32_t now)
{
    const bool a = IsActive(now);
    // The result reports a change, not the state: a window that was open and still is gives false.
    if (a == active)
        return false;
    active = a;
    return true;
}

std::vector<int32_t> PlayFileState::GetActivationTimes()
{
    std::vector<int32_t> times;
    // One second past the end is the moment to look again: an end at 12:00:00 gives 43200 + 1 =
    // 43201. The date is lost here, so ReEvaluateActivation has to judge by the full time.
    if (dateTimeRange != nullptr)
        times.push_back(QorDate::GetTimeOfDay(dateTimeRange->GetEnd(), false) + 1);
    return times;
}

std::vector<int32_t> PlayFileState::GetActivationTimes(tm)
{
    return GetActivationTimes();
}

bool PlayFileState::ReEvaluateActivation(int32_t now, int32_t, uint8_t, uint32_t, uint32_t)
{
    return ReEvaluateActivation(now);
}

// Updates from alert entries and merged documents.

void PlayFileState::UpdatePlayFile(ns4__pltType* entry, CommonSchedule::ScheduleState* schedule)
{
    ns2__PlayFileType* element = Element();
    if (entry == nullptr || element == nullptr)
        return;

    // The owns flags mark attributes allocated here with new. An attribute that already exists is
    // overwritten in place and keeps its flag.
    if (element->fs == nullptr) {
        element->fs = new uint32_t(0);
        element->ownsFs = true;
    }
    *element->fs = static_cast<uint32_t>(entry->fs);

    if (!CompareStringAttributes(element->fh, &entry->fh)) {
        if (element->fh == nullptr) {
            element->fh = new std::string();
            element->ownsFh = true;
        }
        *element->fh = entry->fh;
    }

    if (element->ufn != entry->fn)
        element->ufn = entry->fn;

    if (!CompareStringAttributes(element->mle, entry->mle)) {
        // A removed link is freed only if ownsMle is set; otherwise the string is just unhooked,
        // since its memory is not this class's to delete.
        if (entry->mle == nullptr) {
            if (element->ownsMle)
                delete element->mle;
            element->mle = nullptr;
            element->ownsMle = false;
        } else {
            if (element->mle == nullptr) {
                element->mle = new std::string();
                element->ownsMle = true;
            }
            *element->mle = *entry->mle;
        }
    }

    // A duration of 0.00 leaves the element's value as it is. Other text is put into the ISO 8601
    // form, so 12.50 becomes PT12.50S.
    if (entry->dur != "0.00") {
        const std::string text = "PT" + entry->dur + "S";
        if (!CompareStringAttributes(element->dur, const_cast<std::string*>(&text))) {
            if (element->dur == nullptr) {
                element->dur = new std::string();
                element->ownsDur = true;
            }
            *element->dur = text;
        }
    }

    std::string edt = ConvertDateTimeFormatToXMLFormat(entry->ed);
    // An unchanged expiration ends the whole update, so a step that must run every time belongs
    // above this line.
    if (CompareStringAttributes(element->edt, &edt))
        return;
    if (element->edt == nullptr) {
        element->edt = new std::string();
        element->ownsEdt = true;
    }
    // The node leaves the notifier while GetActivationTimes still reports the old end;
    // InitDateTimeRange or DropWindow changes that below.
    if (dateTimeRange != nullptr)
        UnRegisterWindow(schedule);
    *element->edt = edt;
    if (entry->ed != nullptr && !edt.empty()) {
        InitDateTimeRange();
        RegisterWindow(schedule);
    } else {
        DropWindow();
    }
}

int PlayFileState::ReinitializeState(gSoapToStateInfo* oldElement)
{
    ns2__PlayFileType* old = static_cast<ns2__PlayFileType*>(oldElement);
    ns2__PlayFileType* element = Element();
    if (old == nullptr || element == nullptr)
        return 0;

    // A different name, size or hash means different content, so an earlier verification no longer
    // counts.
    if (old->ufn != element->ufn || !CompareUnsignedIntAttributes(old->fs, element->fs)
        || !CompareStringAttributes(old->fh, element->fh))
        verified = false;

    const uint32_t a = old->nrt != nullptr ? *old->nrt : 0;
    const uint32_t b = element->nrt != nullptr ? *element->nrt : 0;
    // Used runs are forgotten only when nrt changes. With 1 of 3 runs left, a new nrt of 3 keeps
    // the 1, while a new nrt of 5 starts again at 5.
    if (a != b)
        remainingRuns = element->nrt != nullptr ? *element->nrt : kUnlimitedRuns;

    if (!CompareStringAttributes(element->edt, old->edt)) {
        if (element->edt == nullptr) {
            element->edt = new std::string();
            element->ownsEdt = true;
        }
        // The element already carries the new edt, but the range still holds the old end, so
        // unregistering has to come before the range is touched.
        if (dateTimeRange != nullptr)
            UnRegisterWindow(owner);
        if (!element->edt->empty()) {
            InitDateTimeRange();
            RegisterWindow(owner);
        } else {
            DropWindow();
        }
    }

    // Works on a copy, so the loop stays valid should ScheduleUpdated change registeredEvents.
    const std::vector<EventWrappers::Event*> events(registeredEvents.begin(), registeredEvents.end());
    for (EventWrappers::Event* event : events)
        if (EventWrappers::PlayFileEvent* play = dynamic_cast<EventWrappers::PlayFileEvent*>(event))
            play->ScheduleUpdated();
    return 1;
}

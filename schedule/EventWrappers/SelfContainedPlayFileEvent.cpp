/*
 * Fills a play-file event from a parsed element and then answers from its own fields, so no state
 * or path is needed afterwards. Both public constructors first delegate to the private one, whose
 * defaults stay in place wherever the source is null or lacks an attribute. The one-argument
 * activity test rests on the deactivate time alone, which starts at 0.
 */
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Duration.h"
#include "schedule/QorDate.h"

namespace EventWrappers {

namespace {

int64_t DurationMs(const std::string& text)
{
    return Duration(text).GetDurationInMilliSeconds();
}

std::string Text(const std::string* text)
{
    return text != nullptr ? *text : std::string();
}

} // namespace

// The null state makes the inherited two-argument IsActive return false.
SelfContainedPlayFileEvent::SelfContainedPlayFileEvent()
    : PlayFileEvent(nullptr, std::vector<StateInfo*>()), fileId(0), fileSize(0), duration(0), filePriority(1),
      tp(10000), transitionDuration(0), deactivateTime(0)
{
}

SelfContainedPlayFileEvent::SelfContainedPlayFileEvent(const ns2__PlayFileType* element)
    : SelfContainedPlayFileEvent()
{
    if (element == nullptr)
        return;
    fileId = element->fid;
    uniqueFilename = element->ufn;
    fileSize = element->fs != nullptr ? *element->fs : 0;
    fileHash = Text(element->fh);
    duration = element->dur != nullptr ? DurationMs(*element->dur) : 0;
    activationPriority = Text(element->ap);
    playlistId = Text(element->plid);
    filePriority = element->fp != nullptr ? static_cast<int32_t>(*element->fp) : 1;
    mediaLinkEntryUrl = Text(element->mle);
    tp = element->tp != nullptr ? *element->tp : 10000;
    transitionName = Text(element->tn);
    transitionDirection = Text(element->tdir);
    transitionDuration = element->tdur != nullptr ? DurationMs(*element->tdur) : 0;
}

// Priority, tp and the transition fields are not taken from the entry, so they stay at 1, 10000
// and empty or 0.
SelfContainedPlayFileEvent::SelfContainedPlayFileEvent(const ns4__pltType* entry)
    : SelfContainedPlayFileEvent()
{
    if (entry == nullptr)
        return;
    fileId = static_cast<uint32_t>(entry->mid);
    uniqueFilename = entry->fn;
    fileSize = static_cast<uint32_t>(entry->fs);
    fileHash = entry->fh;
    // The entry gives bare seconds, so "30" becomes "PT30S", which reads as 30000 milliseconds.
    duration = DurationMs("PT" + entry->dur + "S");
    // The entry's playlist id is a number; the event keeps it as its text.
    playlistId = std::to_string(entry->pid);
    mediaLinkEntryUrl = Text(entry->mle);
}

SelfContainedPlayFileEvent::~SelfContainedPlayFileEvent()
{
}

void SelfContainedPlayFileEvent::Advance()
{
}

// The comparison is strict: at the deactivate time itself the event is already inactive.
bool SelfContainedPlayFileEvent::IsActive(tm* time)
{
    return QorDate::TmToTimeT(time, false) < deactivateTime;
}

bool SelfContainedPlayFileEvent::IsValid()
{
    return true;
}

// Copies field by field because the source element is not kept; a new field has to be added here
// too, or clones lose its value.
Event* SelfContainedPlayFileEvent::Clone()
{
    SelfContainedPlayFileEvent* copy = new SelfContainedPlayFileEvent();
    copy->fileId = fileId;
    copy->uniqueFilename = uniqueFilename;
    copy->fileSize = fileSize;
    copy->fileHash = fileHash;
    copy->duration = duration;
    copy->activationPriority = activationPriority;
    copy->playlistId = playlistId;
    copy->filePriority = filePriority;
    copy->mediaLinkEntryUrl = mediaLinkEntryUrl;
    copy->tp = tp;
    copy->transitionName = transitionName;
    copy->transitionDirection = transitionDirection;
    copy->transitionDuration = transitionDuration;
    copy->deactivateTime = deactivateTime;
    ClonePlaceholdersInto(copy);
    return copy;
}

} // namespace EventWrappers

#ifndef SCHEDULE_EVENTWRAPPERS_SELFCONTAINEDPLAYFILEEVENT_H
#define SCHEDULE_EVENTWRAPPERS_SELFCONTAINEDPLAYFILEEVENT_H

#include "schedule/EventWrappers/PlayFileEvent.h"

class ns2__PlayFileType;
class ns4__pltType;

namespace EventWrappers {

// A play-file event holding its own copies of the play-file attributes,
// built from a schedule play-file element or an alert play-list entry
// (either may be null: the event then keeps the defaults).  It has no node
// and no path, is always valid, and is active only before its deactivate
// time.  The source may be deleted right after construction.
class SelfContainedPlayFileEvent : public PlayFileEvent
{
public:
    explicit SelfContainedPlayFileEvent(const ns2__PlayFileType* element);
    explicit SelfContainedPlayFileEvent(const ns4__pltType* entry);
    ~SelfContainedPlayFileEvent() override;

    void Advance() override;
    bool IsActive(tm* time) override;
    using PlayFileEvent::IsActive;
    bool IsValid() override;
    Event* Clone() override;

    std::string GetActivationPriority() override { return activationPriority; }
    int64_t GetDuration() override { return duration; }
    std::string GetFileHash() override { return fileHash; }
    uint32_t GetFileId() override { return fileId; }
    int GetFilePriority() override { return filePriority; }
    uint32_t GetFileSize() override { return fileSize; }
    uint32_t GetNumberRunTimes() override { return 0; }
    std::string GetPlaylistId() override { return playlistId; }
    std::string GetUniqueFilename() override { return uniqueFilename; }
    std::string GetMediaLinkEntryUrl() override { return mediaLinkEntryUrl; }
    int32_t GetTp() override { return tp; }
    std::string GetTransitionName() override { return transitionName; }
    std::string GetTransitionDirection() override { return transitionDirection; }
    int64_t GetTransitionDurationInMs() override { return transitionDuration; }

    void SetDeactivateTime(int32_t time) { deactivateTime = time; }

    uint32_t fileId;
    std::string uniqueFilename;
    uint32_t fileSize;
    std::string fileHash;
    // Milliseconds; the creator may replace it.
    int64_t duration;
    std::string activationPriority;
    std::string playlistId;
    int32_t filePriority;
    std::string mediaLinkEntryUrl;
    int32_t tp;
    std::string transitionName;
    std::string transitionDirection;
    int64_t transitionDuration;
    int32_t deactivateTime;

private:
    SelfContainedPlayFileEvent();
};

} // namespace EventWrappers

#endif

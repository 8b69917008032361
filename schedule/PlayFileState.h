#ifndef SCHEDULE_PLAYFILESTATE_H
#define SCHEDULE_PLAYFILESTATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "schedule/EventState.h"
#include "schedule/TimeTriggeredNode.h"

class ns2__PlayFileType;
class ns4__pltType;
class TimeRange;

// The node of a play-file element: yields play-file events while it is
// eligible (its window open, runs left, its content verified, the mask
// asking for play files), else hands the request to its own default
// activation.  Counts its runs down after every play, computes the length
// of a play, keeps its expiration window with the schedule's time notifier
// and follows alert entries and merged documents.
class PlayFileState : public EventState, public OptimizationStructures::TimeTriggeredNode
{
public:
    // The unique file name of the entry that stands for the regular schedule.
    static const char* const kPlaceholderName;
    static constexpr uint32_t kUnlimitedRuns = 4000000000u;

    // Registers the node with the owner's play-file registry; the creator
    // registers it with the time notifier.
    PlayFileState(ns2__PlayFileType* element, CommonSchedule::ScheduleState* owner);
    ~PlayFileState() override;

    void Dispose(CommonSchedule::ScheduleState* schedule) override;
    int MatchID(gSoapToStateInfo* other) override;
    int MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* schedule) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask, std::vector<StateInfo*> path) override;
    EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path) override;
    int ReinitializeState(gSoapToStateInfo* old) override;
    void Advance(std::vector<StateInfo*> path, StateInfo* stop) override;
    bool IsActive(tm* now, std::vector<StateInfo*>* path) override;
    bool IsActive(tm* now, std::vector<StateInfo*>* path, int32_t limit) override;

    std::string GetActivationPriority();
    // The length of a play at the schedule's current time (milliseconds);
    // `now` receives that time and `tp` the precedence that decided.
    int32_t GetDuration(std::vector<StateInfo*>* path, int32_t& now, int32_t& tp);
    virtual int32_t CalculateDuration(std::vector<StateInfo*>* path, int32_t now, int32_t& tp);
    std::string GetFileHash();
    uint32_t GetFileId() const;
    int GetFilePriority();
    uint32_t GetFileSize();
    bool GetNumberRunTimes() const { return remainingRuns != 0; }
    std::string GetPlaylistId();
    std::string GetUniqueFilename();
    std::string GetMediaLinkEntryUrl();
    int32_t GetExpirationDateTime();
    int32_t GetTp();
    std::string GetTransitionName();
    std::string GetTransitionDirection();
    int64_t GetTransitionDurationInMs();
    // Whether the expiration window admits `now`.
    virtual bool IsActive(int32_t now);
    void SetVerifiedStatus(bool verified) { this->verified = verified; }
    virtual bool ReEvaluateActivation(int32_t now);
    // The time of day after the window's end, or nothing without a window.
    virtual std::vector<int32_t> GetActivationTimes();

    // As seen by the time notifier.
    std::vector<int32_t> GetActivationTimes(tm now) override;
    bool ReEvaluateActivation(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t dayOfMonth,
                              uint32_t monthOfYear) override;

    void InitDateTimeRange();
    // Builds the node of the element's default activation when it has none.
    void InitializeChildren(CommonSchedule::ScheduleState* schedule);
    bool IsVerified() const;
    // Takes the alert entry's file size, hash, name, media link, duration
    // and expiration.
    void UpdatePlayFile(ns4__pltType* entry, CommonSchedule::ScheduleState* schedule);

    ns2__PlayFileType* Element() const;
    // The node of the element's default activation, or null.
    StateInfo* DefaultChild() const;

    bool verified;
    TimeRange* dateTimeRange;
    bool active;
    uint32_t remainingRuns;
    CommonSchedule::ScheduleState* owner;

private:
    bool IsEligible(unsigned long kindMask);
    bool Playable() const;
    void RegisterWindow(CommonSchedule::ScheduleState* schedule);
    void UnRegisterWindow(CommonSchedule::ScheduleState* schedule);
    void DropWindow();
};

#endif

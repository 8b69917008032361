#ifndef SCHEDULE_SCHEDULESTATE_H
#define SCHEDULE_SCHEDULESTATE_H

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "schedule/StateInfo.h"

class ActivationState;
class ListState;
class PlayFileState;
class TimeRange;
class ns2__ScheduleType;
class ns4__GetAlertsResponseType;
struct soap;

namespace EventWrappers {
class Event;
class Events;
} // namespace EventWrappers

namespace OptimizationStructures {
class CommTimeoutNotifier;
class InputNotifier;
class TimeNotifier;
} // namespace OptimizationStructures

namespace CommonSchedule {

class Properties;

// Orders play-file states by creation.
struct PlayFileIDComp
{
    bool operator()(const PlayFileState* a, const PlayFileState* b) const;
};

// The run-time state of one schedule document of one zone, regular or
// interrupt: the root of the state tree.  Owns the document and the reading
// context that read it, the notifiers through which time, inputs and
// communication time-outs reach the activations, the property table and
// the attached interrupt schedule; keeps the registries of lists,
// exclusive activations and play files that the nodes fill.
class ScheduleState : public StateInfo
{
public:
    typedef std::pair<int32_t, int32_t> MinHoldTime;
    // Document elements still to visit; taken and added at the front.
    typedef std::deque<gSoapToStateInfo*> WorkList;

    explicit ScheduleState(bool interrupt);
    ~ScheduleState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    // Disposes and deletes every node built directly below the document
    // (each takes its subtree with it) and unbinds the document root.
    virtual void DeleteStateObjects(gSoapToStateInfo* root);
    // Disposes and deletes the node still bound to an element (its subtree
    // with it); nothing when none is bound.
    static void DeleteBoundNode(gSoapToStateInfo* element, ScheduleState* schedule);
    // Moves the top-level rotation on after a play: one past the first
    // top-level item, from the rotation start, that yields an event now.
    virtual void Advance();

    // The next events of this zone (at most `count`, kinds in `kindMask`):
    // a new query; while an attached interrupt schedule is active (and
    // `useInterrupt`), its events pre-empt the regular ones as the clocks
    // run ahead, and regular events carry placeholders that bound how long
    // they stay valid.  The clocks are back at their time afterwards.
    // Never null; the caller owns the list.
    using StateInfo::GetNextEvents;
    EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask, bool useInterrupt);
    // The tree scan of query `query`: the first active advertising block,
    // else the active exclusive activations, else the top-level run in
    // rotation; the default activation when nothing came.  Never null.
    EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask, int query);
    // Whether the schedule's time range has not ended at the clock's time.
    bool IsActive();
    // The time (seconds) up to which regular content is held when the
    // interrupt schedule takes over at `t`: the minimum hold time, or the
    // interrupt schedule's start when later.  Needs an interrupt schedule.
    long CalculateCutoffTime(long t);
    // The event that stands for the regular schedule under an alert: a
    // play file named "::RegularSchedule::" (id 0, tp 10) valid until
    // `cutoff`, lasting from `now` to it (milliseconds, 0 to 2^31-1).
    static EventWrappers::Event* MakePlaceholder(long cutoff, long now);

    static void DeleteSoapStruct(soap*& context);
    static void DeleteGSoapObjects(ns2__ScheduleType*& root, soap*& context);
    static void DeleteGSoapObjects(ns4__GetAlertsResponseType*& root, soap*& context);

    ListState* GetList(std::string listId);
    void RegisterList(ListState* list);
    void UnRegisterList(ListState* list);
    void RegisterExclusive(ActivationState* activation);
    void UnRegisterExclusive(ActivationState* activation);
    void RegisterPlayFile(PlayFileState* playFile);
    void UnregisterPlayFile(PlayFileState* playFile);
    void UnregisterAllPlayFiles();

    Properties* GetProperties();
    static int GetScheduleChangeFlag(ns2__ScheduleType* root);
    int GetScheduleChangeFlag();
    static int GetPropertiesChangeFlag(ns2__ScheduleType* root);
    int GetPropertiesChangeFlag();
    // Whether the document's top level is a run of advertising time blocks.
    bool IsAdBasedScheduleType();
    // {hold time in milliseconds, tp (10000 when absent)} of the document's
    // minimum hold time, or null; the caller deletes it.
    MinHoldTime* GetMinHoldTime();

    // The top-level elements of a document (last first), with its lists
    // behind them when asked.
    static WorkList SetupForTraversal(ns2__ScheduleType* root, bool withLists);
    // The schedule's time range: from the earliest start of its sub-slots to
    // the latest of their ends and the current time.
    void UpdateScheduleTimeRange();
    // Enters every exclusive activation of the document in the scopes above
    // it, or takes them out again (`withdraw`).
    void RegisterExclusiveActivations(bool withdraw);
    // Lets every slot of the document recompute its plan if it has to.
    void RecalculateSubSlotDistributions();
    // Starts the rotations again: lists, activations, and the slots and
    // counters of the active advertising blocks.
    void ResetIndexes();
    // Builds the nodes of the document's lists and their entries, its top
    // level and its default activation that have none yet, then registers
    // the exclusive activations.
    void InitializeChildren();

    // Rewrites an older schedule text so that it names the newest schedule
    // namespace.
    static void UpgradeSchedule(std::string* text);
    // The same for an alert-schedule text.
    static void UpgradeAlertSchedule(std::string* text);
    // Reads the text as the upgrade leaves it strictly into the document;
    // the context's error number (0 when read).
    static int Deserialize_Schedule(soap* context, const std::string& text, ns2__ScheduleType* root);
    static int Deserialize_Alert(soap* context, const std::string& text, ns4__GetAlertsResponseType* root);
    // Reads the text into a new document with a new context: 0 with both
    // handed to the caller, else the reader's status with neither.
    static int ReadScheduleText(const std::string& text, ns2__ScheduleType*& root, soap*& context);

    // Reads the text and applies it: 0 when built, merged or dropped as
    // unchanged, else the reader's error number.  `now` in: the current
    // time; out: the time notifier's time.
    int UpdateSchedule(const std::string& text, bool forced, tm* now);
    // Applies a document already read with its context (null: reads the
    // text); takes both over whenever it returns 0; -1 for an empty text.
    int UpdateSchedule(const std::string& text, bool forced, tm* now, ns2__ScheduleType* root, soap* context);
    // Merges the lists and top-level activations of a new document into the
    // nodes of the loaded one; 0 when the kinds of top level differ.
    int Merge(ns2__ScheduleType* next);

    // Moves the schedule's clock (and its interrupt schedule's) to `time`;
    // true when an activation changed.  `time` comes back as the earlier of
    // the two next expected changes.
    bool UpdateTime(tm* time);
    // Moves the clock and sets an input's value; the interrupt schedule is
    // not told.
    bool UpdateInput(std::string port, int value, tm* time);
    // Communication arrived: the time-out counters start again.  `time` is
    // neither read nor written.
    bool UpdateCommTimeout(tm* time);

    // Loads an alert schedule document already read (text, document and
    // context as for UpdateSchedule) into the interrupt schedule, created
    // on first use; regular content in play when the alert newly pre-empts
    // it is held to the cut-off time.  An interrupt schedule refuses (0,
    // `now` set to the latest date) and releases the document and context.
    int UpdateInterruptSchedule(const std::string& text, bool forced, ns2__ScheduleType* root, soap* context,
                                tm* now);
    // Applies an alert response to the play files whose id it names; moves
    // the time notifier to `now`.  Always 0.
    int UpdateInterruptSchedule(ns4__GetAlertsResponseType* response, bool flag, tm* now);
    // Reads an alert response from text and applies it; the reader's error
    // number, or 0.
    int UpdateInterruptSchedule(std::string alertText, bool flag, tm* now);
    // Drops the attached interrupt schedule (after one evaluation).
    void DeleteInterruptSchedule();

    // One self-contained play-file event per play-file element a schedule
    // text names, in walk order (the default first, then the top level last
    // first, then the lists last first; a run's files before the elements it
    // nests).  Never null; empty when the text cannot be read.
    static EventWrappers::Events* GetFilesForDownloadFromXML(std::string xml);
    // The loaded play files (all but placeholders, or only the unverified
    // ones), then the interrupt schedule's; null when none qualifies.
    EventWrappers::Events* GetFileListForDownload(bool includeVerified) const;

    OptimizationStructures::InputNotifier* inputNotifier;
    OptimizationStructures::TimeNotifier* timeNotifier;
    OptimizationStructures::CommTimeoutNotifier* commTimeoutNotifier;
    std::string id;
    uint8_t allPlayFilesVerified;
    soap* soapContext;
    ns2__ScheduleType* document;
    std::map<std::string, ListState*> listMap;
    Properties* properties;
    std::set<PlayFileState*, PlayFileIDComp> playFiles;
    int32_t rotationStart;
    int32_t rotationIndex;
    int32_t queryNumber;
    std::set<ActivationState*, StateInfoCreationOrder> exclusiveActivations;
    ScheduleState* interruptSchedule;
    bool isInterrupt;
    TimeRange* timeRange;

protected:
    // Binds the state and the document root to each other.
    void BindDocument(ns2__ScheduleType* root);
};

} // namespace CommonSchedule

// The schedule state that owns a node: the node itself when it is bound to
// a schedule document, else found through the first parent of each node up
// (a list answers its owner); null when the climb meets a node without an
// element or without parents.
CommonSchedule::ScheduleState* GetSchedule(StateInfo* node);

// Whether the event is a play-file event for the regular schedule under an
// alert (unique file name exactly "::RegularSchedule::").
bool IsPlaceholder(EventWrappers::Event* event);

#endif

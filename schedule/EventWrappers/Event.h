#ifndef SCHEDULE_EVENTWRAPPERS_EVENT_H
#define SCHEDULE_EVENTWRAPPERS_EVENT_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class StateInfo;
class EventState;

namespace EventWrappers {

// Kind bits of the event kind mask.  A request for events passes a mask of
// the kinds it wants; a sequence answers 0.
enum : uint32_t {
    KIND_PLAY_FILE = 0x01,
    KIND_STOP_FILE = 0x02,
    KIND_OUTPUT = 0x04,
    KIND_DIMMING = 0x08,
    KIND_DELETE_FILE = 0x10,
    KIND_AUDIO_INPUT = 0x20,
    KIND_VIDEO_INPUT = 0x40,
    KIND_BLANK = 0x80,
    KIND_ALL = 0xFFFFFFFFu,
};

// What the engine hands to playback: an event node of the state tree (null
// for a sequence and for an event whose node was disposed) with the path of
// the request that built it.  A bound event is registered with its node from
// construction until it is destroyed or invalidated.  The event owns its
// placeholders: events that bound it in time (the regular-schedule entries
// of an interrupt schedule), which it asks, advances and releases.
class Event
{
public:
    // Bound to the node (unbound when it is null), with a copy of the path.
    Event(EventState* state, std::vector<StateInfo*> path);
    explicit Event(std::vector<StateInfo*> path);
    Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    virtual ~Event();
    // Advances the node's ancestors after a play, then every placeholder.
    virtual void Advance();
    // Every placeholder active, then the node active along the path.
    virtual bool IsActive(tm* now);
    virtual uint32_t GetWrapperType() = 0;
    virtual bool IsValid();
    virtual bool IsInterrupt();
    // Identifiers of the node and its ancestors joined by ","; "" unbound.
    virtual std::string GetPath();
    // A new event of the same kind on the same node and path (placeholders
    // cloned too); used where one event would otherwise stand twice.
    virtual Event* Clone() = 0;

    bool ArePlaceholdersActive(tm* now);
    void SetIsInterrupt() { isInterrupt = true; }
    // Unbinds the event from its node (the node's disposal calls it).
    void Invalidate();
    // Same kind, and both unbound or bound to the same node along equal
    // paths.  Placeholders and the interrupt mark play no part.
    bool Equals(Event* other);
    static void Delete(Event* event);

    EventState* GetEventState() const { return eventState; }
    const std::vector<StateInfo*>& GetStatePath() const { return path; }

    // Owned; appended to by the schedule state.  Holds no null entries.
    std::vector<Event*> placeholders;
    // Order of creation among nodes and events.
    const uint64_t creationNumber;

protected:
    // The placeholders of this event cloned onto `copy`.
    void ClonePlaceholdersInto(Event* copy);

    EventState* eventState;
    std::vector<StateInfo*> path;
    bool isInterrupt;
};

// Orders events by creation.
struct EventCreationOrder
{
    bool operator()(const Event* a, const Event* b) const { return a->creationNumber < b->creationNumber; }
};

} // namespace EventWrappers

#endif

// Events, their kinds and life with their nodes, sequences with the merge
// of a list's entries and Unroll, the self-contained play-file event.
#include <gtest/gtest.h>

#include <memory>

#include "gsoapgenerated/soapStub.h"
#include "schedule/AudioInputState.h"
#include "schedule/BlankState.h"
#include "schedule/DeleteFileState.h"
#include "schedule/DimmingState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/EventWrappers/StopFileEvent.h"
#include "schedule/ListRefState.h"
#include "schedule/OutputState.h"
#include "schedule/Schedule.h"
#include "schedule/StopFileState.h"
#include "schedule/VideoInputState.h"
#include "tests/schedule/StateTree.h"

using EventWrappers::Event;
using EventWrappers::Events;

namespace {

// A node that says whether it was asked, for the placeholder rows.
class CountingEvent : public Event
{
public:
    // The three counters belong to the test and are only pointed to here, so they must outlive
    // this event and its clones.
    CountingEvent(bool answer, int* asked, int* advanced, int* destroyed)
        : Event(std::vector<StateInfo*>()), answer(answer), asked(asked), advanced(advanced), destroyed(destroyed)
    {
    }
    // Counting in the destructor lets a test prove that whoever held the event released it exactly
    // once.
    ~CountingEvent() override { ++*destroyed; }
    bool IsActive(tm*) override
    {
        ++*asked;
        return answer;
    }
    void Advance() override { ++*advanced; }
    // A non-zero kind marks this as a single event; 0 is what a sequence answers.
    uint32_t GetWrapperType() override { return EventWrappers::KIND_PLAY_FILE; }
    // The clone writes to the same counters, so counts add up over originals and copies.
    Event* Clone() override { return new CountingEvent(answer, asked, advanced, destroyed); }

    bool answer;
    int* asked;
    int* advanced;
    int* destroyed;
};

// Simple event elements with their nodes (the elements delete the nodes).
struct Nodes
{
    // The new nodes are not stored here: each binds itself to the element it is given and is
    // reached again through that element's GetStateInfo(). Deleting one by hand while it is bound
    // would leave the element to delete it a second time.
    Nodes()
    {
        new StopFileState(&stop);
        new OutputState(&output);
        new DimmingState(&dimming);
        new DeleteFileState(&deleteFile);
        new AudioInputState(&audio);
        new VideoInputState(&video);
        new BlankState(&blank);
    }
    // The downcast is unchecked, so pass only an element that the constructor gave an event node.
    EventState* Node(gSoapToStateInfo& element) { return static_cast<EventState*>(element.GetStateInfo()); }

    ns2__StopFileType stop;
    ns2__OutputType output;
    ns2__DimmingType dimming;
    ns2__DeleteFileType deleteFile;
    ns2__AudioInputType audio;
    ns2__VideoInputType video;
    ns2__BlankType blank;
    ns2__ListRefType listRef;
};

} // namespace

TEST(EventKinds, EachKindAnswersItsBitAndTheTableHoldsEight)
{
    Nodes nodes;
    // The bits double from 2 to 128, one per kind. Bit 1, the play-file kind, has no node here and
    // is checked on its own after the loop.
    const struct { gSoapToStateInfo* element; uint32_t bit; } rows[] = {
        {&nodes.stop, 2}, {&nodes.output, 4}, {&nodes.dimming, 8}, {&nodes.deleteFile, 16},
        {&nodes.audio, 32}, {&nodes.video, 64}, {&nodes.blank, 128},
    };
    for (const auto& row : rows) {
        EventState* node = static_cast<EventState*>(row.element->GetStateInfo());
        std::vector<StateInfo*> path;
        // A mask with all bits set lets the node's own kind through. The caller owns the returned
        // event, hence the unique_ptr.
        std::unique_ptr<Event> event(node->GetNextEvent(1, 0xFFFFFFFF, &path));
        ASSERT_TRUE(event) << row.bit;
        EXPECT_EQ(row.bit, event->GetWrapperType());
        EXPECT_TRUE(node->FilterMatches(row.bit));
        // The complement has every bit but the node's own: for kind 2 it is 0xFFFFFFFD. This fails
        // if a node matches on a neighbour's bit.
        EXPECT_FALSE(node->FilterMatches(~row.bit));
        // A mask without the bit: nothing, not even an empty sequence.
        EXPECT_EQ(nullptr, node->GetNextEvent(1, ~row.bit, &path));
        EXPECT_EQ(nullptr, node->GetNextEvents(5, ~row.bit, path));
    }
    // Kind 0 means a sequence. The Shape helper and the merge test below rely on it to tell groups
    // from single events.
    EXPECT_EQ(0u, Events(std::vector<StateInfo*>()).GetWrapperType());
    // The cast picks the constructor: a bare nullptr would fit both the schedule element and the
    // alert entry overloads.
    EventWrappers::SelfContainedPlayFileEvent play(static_cast<ns2__PlayFileType*>(nullptr));
    EXPECT_EQ(1u, play.GetWrapperType());

    // This is a copy of the table, so comparing it with the result of a second call shows that
    // asking again changes nothing.
    const CommonSchedule::Schedule::WrapperTypeMap first = CommonSchedule::Schedule::GetWrapperTypeMap();
    EXPECT_EQ(first, CommonSchedule::Schedule::GetWrapperTypeMap());
    EXPECT_EQ(8u, first.size());
    EXPECT_EQ(0u, first.count(SOAP_CS_TYPE_ns2__ListRefType));
    EXPECT_EQ(0u, CommonSchedule::Schedule::LookUpWrapperType(SOAP_CS_TYPE_ns2__ListRefType));
    // Checked after the lookup of a missing type on purpose: the lookup must answer 0 without
    // inserting a row, as a map's operator[] would, which would make the size 9.
    EXPECT_EQ(8u, CommonSchedule::Schedule::wrapperTypeMap.size());
}

// Walks one node through the registration contract: a new event enters the node's set, deleting
// the event takes it out, and disposing of the node unbinds what is left without deleting it. The
// events stay with the caller throughout.
TEST(EventLife, RegisterInvalidateDestroy)
{
    Nodes nodes;
    EventState* node = nodes.Node(nodes.stop);
    std::vector<StateInfo*> path;
    Event* a = node->GetNextEvent(1, 2, &path);
    Event* b = node->GetNextEvent(1, 2, &path);
    EXPECT_EQ(2u, node->registeredEvents.size());
    delete b;
    EXPECT_EQ(1u, node->registeredEvents.size());
    EXPECT_TRUE(a->IsValid());

    // Two events, then the node's disposal: both invalid, the set empty.
    Event* c = node->GetNextEvent(1, 2, &path);
    // Disposal must unbind both events but not free them, since a and c are still used and deleted
    // below.
    node->Dispose(nullptr);
    EXPECT_TRUE(node->registeredEvents.empty());
    // An unbound event has no node to ask, so each call must give its neutral answer: false, or an
    // empty path. Invalidating it again and advancing it must do nothing harmful.
    for (Event* event : {a, c}) {
        tm now = MakeTm(2030, 1, 1);
        EXPECT_FALSE(event->IsValid());
        EXPECT_FALSE(event->IsActive(&now));
        EXPECT_FALSE(event->ArePlaceholdersActive(&now));
        EXPECT_EQ("", event->GetPath());
        event->Invalidate();
        event->Advance();
    }
    // A disposed node builds no events.
    EXPECT_EQ(nullptr, node->GetNextEvent(2, 2, &path));
    // Disposal may be repeated; the second call finds an empty set.
    node->Dispose(nullptr);
    // The destructor now runs on an event that is in no node's set, so it must cope without one.
    delete a;
    delete c;
    Event::Delete(nullptr);
    // A disposed node is no longer bound: its owner deletes it.
    delete node;
}

TEST(EventLife, EventsOutliveTheirNode)
{
    // Declared outside the block so that the event is still there when the element, and with it
    // the node, is destroyed.
    Event* event;
    {
        ns2__BlankType blank;
        BlankState* node = new BlankState(&blank);
        std::vector<StateInfo*> path;
        event = node->GetNextEvent(1, 128, &path);
        ASSERT_TRUE(event->IsValid());
    }  // the element deletes its node, which invalidates the event
    EXPECT_FALSE(event->IsValid());
    delete event;
}

// Shows that an event owns its placeholders: it asks them for activity, passes Advance on to them,
// copies them in Clone and deletes them with itself.
TEST(EventLife, PlaceholdersAreAskedInOrderAdvancedAndReleased)
{
    Nodes nodes;
    int asked = 0, advanced = 0, destroyed = 0;
    std::vector<StateInfo*> path;
    tm now = MakeTm(2030, 5, 1, 12);
    {
        std::unique_ptr<Event> event(nodes.Node(nodes.stop)->GetNextEvent(1, 2, &path));
        // No parent: the node itself is not active; placeholders all true.
        EXPECT_TRUE(event->ArePlaceholdersActive(&now));
        // The event takes over the raw pointer; the test never deletes it. The first placeholder
        // answers false and the second true, so the order of asking shows in the count.
        event->placeholders.push_back(new CountingEvent(false, &asked, &advanced, &destroyed));
        event->placeholders.push_back(new CountingEvent(true, &asked, &advanced, &destroyed));
        // The false result alone would prove little, because the node is inactive anyway. The
        // count of 1 shows that the first placeholder was asked and that its false ended the walk.
        EXPECT_FALSE(event->IsActive(&now));
        EXPECT_EQ(1, asked);  // the second placeholder is not asked
        event->Advance();
        // Unlike the activity check, Advance does not stop at the inactive placeholder: both are
        // advanced.
        EXPECT_EQ(2, advanced);
        // The clone gets placeholders of its own. If it shared the pointers, both events would
        // delete them at the end of the block.
        std::unique_ptr<Event> copy(event->Clone());
        EXPECT_EQ(2u, copy->placeholders.size());
        EXPECT_TRUE(copy->Equals(event.get()));
    }
    // Two original placeholders and two clones: 2 + 2 = 4. Fewer would be a leak, more a double
    // delete.
    EXPECT_EQ(4, destroyed);
}

TEST(EventLife, EqualsComparesKindNodeAndPath)
{
    Nodes nodes;
    StateInfo* p1 = nodes.Node(nodes.output);
    StateInfo* p2 = nodes.Node(nodes.blank);
    // Against path1, path2 has the same start but one node more, and path3 has the same length but
    // another node. Comparing only the length, or only the common part, would miss one of them.
    std::vector<StateInfo*> path1{p1}, path2{p1, p2}, path3{p2};
    EventState* stop = nodes.Node(nodes.stop);
    std::unique_ptr<Event> a(stop->GetNextEvent(1, 2, &path1));
    std::unique_ptr<Event> same(stop->GetNextEvent(1, 2, &path1));
    std::unique_ptr<Event> longer(stop->GetNextEvent(1, 2, &path2));
    std::unique_ptr<Event> other(stop->GetNextEvent(1, 2, &path3));
    // Same path as a, but another node and another kind.
    std::unique_ptr<Event> output(nodes.Node(nodes.output)->GetNextEvent(1, 4, &path1));
    path1.clear();  // the events hold copies
    EXPECT_TRUE(a->Equals(same.get()));
    EXPECT_TRUE(same->Equals(a.get()));
    EXPECT_FALSE(a->Equals(longer.get()));
    EXPECT_FALSE(a->Equals(other.get()));
    EXPECT_FALSE(a->Equals(output.get()));
    EXPECT_FALSE(a->Equals(nullptr));
    // The interrupt mark is not part of equality: a stays equal to an event that lacks it.
    a->SetIsInterrupt();
    EXPECT_TRUE(a->IsInterrupt());
    EXPECT_TRUE(a->Equals(same.get()));
    // Still one node, although path1 itself was cleared above.
    EXPECT_EQ(1u, a->GetStatePath().size());

    // Unbound events of one kind are equal; bound and unbound are not.
    std::unique_ptr<Event> gone(stop->GetNextEvent(1, 2, &path2));
    std::unique_ptr<Event> gone2(stop->GetNextEvent(1, 2, &path3));
    gone->Invalidate();
    gone2->Invalidate();
    EXPECT_TRUE(gone->Equals(gone2.get()));
    EXPECT_FALSE(gone->Equals(a.get()));
    // A sequence has no node, yet it is valid; being unbound makes only node-based events invalid.
    Events empty{std::vector<StateInfo*>()};
    EXPECT_TRUE(empty.IsValid());
    EXPECT_EQ("", empty.GetPath());
}

TEST(EventState, SequenceOfOneAndPlayFileKindsBuildNothingHere)
{
    Nodes nodes;
    std::vector<StateInfo*> path{nodes.Node(nodes.output)};
    // Five events are asked for, but a single node yields a sequence of one.
    std::unique_ptr<Events> events(nodes.Node(nodes.stop)->GetNextEvents(5, 2, path));
    ASSERT_TRUE(events);
    ASSERT_EQ(1, events->GetSize());
    EXPECT_EQ(path, events->GetEvent(0)->GetStatePath());

    // A list reference is in no row of the kind table.
    CommonSchedule::ScheduleState schedule(false);
    // Declared after the schedule so that it is destroyed first: the element deletes its node
    // while the schedule that the node was given still exists.
    ns2__ListRefType listRef;
    ListRefState* reference = new ListRefState(&listRef, &schedule);
    // Even a full mask fails, because the kind looked up for a list reference is 0 and has no bit
    // to match.
    EXPECT_FALSE(reference->FilterMatches(0xFFFFFFFF));
    EXPECT_EQ(nullptr, reference->GetList());
    EXPECT_EQ(nullptr, reference->GetNextEvent(1, 0xFFFFFFFF, &path));
    // The path goes in by pointer and could be changed; a call that builds nothing must leave it
    // as it was.
    EXPECT_EQ(1u, path.size());
    EXPECT_EQ(nullptr, reference->GetNextEvents(1, 0xFFFFFFFF, path));
}

// ---------------------------------------------------------------- sequences

namespace {

// Single events named by their node: one stop-file node per name.
struct Named
{
    // The elements sit on the heap behind unique_ptr, so their addresses stay fixed for the nodes
    // bound to them. Destroying this object destroys the nodes too and unbinds events still alive.
    explicit Named(int count)
    {
        elements.resize(static_cast<size_t>(count));
        for (auto& element : elements) {
            element.reset(new ns2__StopFileType());
            new StopFileState(element.get());
        }
    }
    // The caller owns the result. Two calls with the same n give two separate events of one node,
    // which share a letter in Shape. The index is not checked, so n must be below the count given
    // to the constructor.
    Event* Make(int n)
    {
        std::vector<StateInfo*> path;
        return elements[static_cast<size_t>(n)]->GetStateInfo()->GetNextEvent(1, 2, &path);
    }
    // Compares node identity, not the event pointer, so a clone gets the same name as its
    // original. An unbound event matches no element and gives -1.
    int NameOf(Event* event)
    {
        for (size_t i = 0; i < elements.size(); ++i)
            if (event->GetEventState() == elements[i]->GetStateInfo())
                return static_cast<int>(i);
        return -1;
    }
    // The shape of a sequence: names of single events, brackets for groups.
    std::string Shape(Event* event)
    {
        // An empty slot, as Unroll leaves behind, is drawn as an underscore.
        if (event == nullptr)
            return "_";
        if (event->GetWrapperType() != 0)
            return std::string(1, static_cast<char>('a' + NameOf(event)));
        // The cast holds because only kind 0 gets here. Groups recurse, so a sequence holding the
        // groups (a, b) and (c) reads "[[a b] [c]]".
        Events* events = static_cast<Events*>(event);
        std::string text = "[";
        for (int i = 0; i < events->GetSize(); ++i)
            text += (i ? " " : "") + Shape(events->GetEvent(i));
        return text + "]";
    }
    std::vector<std::unique_ptr<ns2__StopFileType>> elements;
};

} // namespace

TEST(Events, MergeRows)
{
    // Children: each a list of node names; a1 and a2 are two events of node a.
    struct Row { std::vector<std::vector<int>> children; int count; const char* epr; const char* shape; };
    // The text is matched exactly. "1" gives bare events, while "01" and " 1" give groups of one
    // with their own brackets, and "All" is not "all". In the first row the lists take turns: a,
    // b, then a's second event, where the count of 3 ends it. In the second row the count of 5 is
    // not filled up, as only three events exist.
    const Row rows[] = {
        {{{0, 0}, {1, 1}}, 3, "1", "[a b a]"},
        {{{0}, {1}, {2}}, 5, "1", "[a b c]"},
        {{{0}, {1}, {2}}, 7, "all", "[[[a] [b] [c]]]"},
        {{{0}, {1}, {2}, {3}}, 2, "2", "[[a b] [c d]]"},
        {{{0, 0}, {1, 1}}, 2, "all", "[[a b] [a b]]"},
        {{{0, 0}, {1, 1}}, 1, "3", "[[a b]]"},
        {{{0}, {1}}, 2, "01", "[[a] [b]]"},
        {{{0}, {1}}, 2, " 1", "[[a] [b]]"},
        {{{0}, {1}}, 2, "All", "[]"},
        // A group size of 0 or less gives nothing.
        {{{0}, {1}}, 2, "x", "[]"},
        {{{0}, {1}}, 2, "-2", "[]"},
        {{}, 2, "1", "[]"},
        {{}, 2, "all", "[]"},
        // Wrapping round: the repeats are clones, never the same event.
        {{{0}, {1}}, 2, "3", "[[a b a] [b a b]]"},
    };
    for (const Row& row : rows) {
        // Fresh nodes for each row, so that the live counts below start at zero. It is declared
        // before the merged sequence and therefore outlives it.
        Named named(4);
        std::vector<Events*> children;
        for (const auto& child : row.children) {
            Events* sequence = new Events(std::vector<StateInfo*>());
            for (int n : child)
                sequence->Append(named.Make(n));
            children.push_back(sequence);
        }
        // The merge takes over the child sequences and their events. The test does not delete
        // them, and the live count below shows that the ones not used were released.
        std::unique_ptr<Events> merged(new Events(children, row.count, row.epr));
        EXPECT_EQ(row.shape, named.Shape(merged.get())) << row.epr << " count " << row.count;
        // Every event stands once: each node counts its live events.
        size_t live = 0;
        for (auto& element : named.elements)
            live += static_cast<EventState*>(element->GetStateInfo())->registeredEvents.size();
        // Walks the nested groups with a stack of borrowed pointers; the merged sequence remains
        // the owner.
        std::vector<Events*> all{merged.get()};
        size_t singles = 0;
        while (!all.empty()) {
            Events* e = all.back();
            all.pop_back();
            for (Event* x : e->elements) {
                if (x->GetWrapperType() == 0)
                    all.push_back(static_cast<Events*>(x));
                else
                    ++singles;
            }
        }
        EXPECT_EQ(singles, live) << row.epr;
    }
}

TEST(Events, GroupSizeAbove1000CountsAs1000)
{
    Named named(1);
    std::vector<Events*> children{new Events(std::vector<StateInfo*>())};
    children[0]->Append(named.Make(0));
    // One list with one event, so the group can only be filled by going round it again and again.
    // Without the upper limit it would hold 5000 entries.
    Events merged(children, 1, "5000");
    ASSERT_EQ(1, merged.GetSize());
    EXPECT_EQ(1000, static_cast<Events*>(merged.GetEvent(0))->GetSize());
}

TEST(Events, UnrollFlattensDepthFirstAndReleasesTheRest)
{
    Named named(4);
    // Builds "[[a b] [c d]]". Append hands each group to its parent, so the caller has only the
    // outer sequence to release.
    auto build = [&named]() {
        Events* source = new Events(std::vector<StateInfo*>());
        Events* g1 = new Events(std::vector<StateInfo*>());
        g1->Append(named.Make(0));
        g1->Append(named.Make(1));
        Events* g2 = new Events(std::vector<StateInfo*>());
        g2->Append(named.Make(2));
        g2->Append(named.Make(3));
        source->Append(g1);
        source->Append(g2);
        return source;
    };
    Events target{std::vector<StateInfo*>()};
    std::unique_ptr<Events> source(build());
    // Moves a, b and c, in depth-first order, into the target and returns how many it moved. The
    // limit falls inside the second group.
    EXPECT_EQ(3, Events::Unroll(&target, 3, source.get()));
    EXPECT_EQ("[a b c]", named.Shape(&target));
    // The groups themselves are deleted and their slots set to null, but the source keeps both
    // slots, so code that reads it afterwards must expect null entries.
    EXPECT_EQ("[_ _]", named.Shape(source.get()));
    // d went with its sequence.
    EXPECT_TRUE(static_cast<EventState*>(named.elements[3]->GetStateInfo())->registeredEvents.empty());

    std::unique_ptr<Events> again(build());
    Events none{std::vector<StateInfo*>()};
    // A limit of 0 still empties the source: nothing is moved and everything in it is released.
    EXPECT_EQ(0, Events::Unroll(&none, 0, again.get()));
    EXPECT_EQ(0, none.GetSize());
    EXPECT_EQ("[_ _]", named.Shape(again.get()));
}

TEST(Events, CursorAndClearedSlots)
{
    Named named(2);
    Event* a = named.Make(0);
    Event* b = named.Make(1);
    {
        // The inner block makes the sequence go away while a and b are still needed.
        Events events{std::vector<StateInfo*>()};
        events.Append(a);
        events.Append(b);
        tm now = MakeTm(2030, 1, 1);
        EXPECT_TRUE(events.IsActive(&now));
        EXPECT_TRUE(events.IsValid());
        EXPECT_EQ(a, events.GetCurrentEvent());
        // Three steps over two entries put the cursor past the end, where the current event is
        // null rather than the first one again.
        for (int i = 0; i < 3; ++i)
            events.IncrementIndex();
        EXPECT_EQ(nullptr, events.GetCurrentEvent());
        // Sets the slots to null and keeps them, so the size stays 2. Without this call the
        // sequence's destructor would delete a and b, and the deletes below would free them twice.
        events.ClearChildReferences();
        EXPECT_EQ(2, events.GetSize());
    }
    // Clearing released nothing.
    EXPECT_TRUE(a->IsValid());
    delete a;
    delete b;
}

// ---------------------------------------------------------------- self-contained

TEST(SelfContainedPlayFileEvent, DefaultsFromNothing)
{
    EventWrappers::SelfContainedPlayFileEvent fromElement(static_cast<const ns2__PlayFileType*>(nullptr));
    EventWrappers::SelfContainedPlayFileEvent fromEntry(static_cast<const ns4__pltType*>(nullptr));
    tm now = MakeTm(2030, 1, 1);
    // Both sources, when null, must lead to the same defaults: priority 1 and 10000 for tp, the
    // rest zero or empty.
    for (EventWrappers::SelfContainedPlayFileEvent* e : {&fromElement, &fromEntry}) {
        EXPECT_EQ(0u, e->GetFileId());
        EXPECT_EQ(0u, e->GetFileSize());
        EXPECT_EQ(0, e->GetDuration());
        EXPECT_EQ(0, e->GetTransitionDurationInMs());
        EXPECT_EQ(0u, e->GetNumberRunTimes());
        EXPECT_EQ(1, e->GetFilePriority());
        EXPECT_EQ(10000, e->GetTp());
        // Joined into one string, which is empty only if each part is.
        EXPECT_EQ("", e->GetUniqueFilename() + e->GetFileHash() + e->GetActivationPriority() + e->GetPlaylistId()
                          + e->GetMediaLinkEntryUrl() + e->GetTransitionName() + e->GetTransitionDirection());
        // Valid without any node, as it holds its own data, but not active while no deactivation
        // time has been set.
        EXPECT_TRUE(e->IsValid());
        EXPECT_FALSE(e->IsActive(&now));
        EXPECT_FALSE(e->IsActive(now, now));
        EXPECT_EQ("", e->GetPath());
    }
}

TEST(SelfContainedPlayFileEvent, CopiesTheScheduleElement)
{
    // Lives outside the block so that the checks below run after the parsed document is destroyed;
    // an event that kept pointers into it would fail here.
    std::unique_ptr<EventWrappers::SelfContainedPlayFileEvent> event;
    {
        ReadSchedule doc(InSpan("<ns2:PlayFile fid=\"7\" ufn=\"x.png\" fs=\"12\" fh=\"h\" dur=\"PT1M30S\" ap=\"a\""
                                " nrt=\"5\" plid=\"p\" fp=\"high\" mle=\"m\" tp=\"40\" tn=\"fade\" tdir=\"up\" tdur=\"PT2S\"/>"
                                "<ns2:PlayFile fid=\"8\" ufn=\"y.png\" fp=\"low\"/>"));
        ASSERT_EQ(0, doc.Status());
        // Follows the generated nested unions down to the first time span. Reading these members
        // is only meaningful for a document that parsed, which the status check ensures.
        ns2__TimeSpanType* span = doc.Root()->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[0]
                                      .union_ScheduleType_.ns2__TimeSpan;
        event.reset(new EventWrappers::SelfContainedPlayFileEvent(
            span->__ActivationBaseType_sequence[0].union_ActivationBaseType.ns2__PlayFile));
        EventWrappers::SelfContainedPlayFileEvent low(
            span->__ActivationBaseType_sequence[1].union_ActivationBaseType.ns2__PlayFile);
        // The low end of the priority scale: low is 0, a missing value is 1 and high is 2.
        EXPECT_EQ(0, low.GetFilePriority());
        EXPECT_EQ(0, low.GetDuration());
    }  // the document is gone
    EXPECT_EQ(7u, event->GetFileId());
    EXPECT_EQ("x.png", event->GetUniqueFilename());
    EXPECT_EQ(12u, event->GetFileSize());
    EXPECT_EQ("h", event->GetFileHash());
    // PT1M30S is 60 + 30 = 90 seconds, held as 90000 milliseconds.
    EXPECT_EQ(90000, event->GetDuration());
    EXPECT_EQ(2000, event->GetTransitionDurationInMs());
    // The element says nrt 5, but the event reports 0: that attribute is not carried over.
    EXPECT_EQ(0u, event->GetNumberRunTimes());
    EXPECT_EQ(2, event->GetFilePriority());
    EXPECT_EQ(40, event->GetTp());
    EXPECT_EQ("a|p|m|fade|up", event->GetActivationPriority() + "|" + event->GetPlaylistId() + "|"
                                   + event->GetMediaLinkEntryUrl() + "|" + event->GetTransitionName() + "|"
                                   + event->GetTransitionDirection());
    // Advancing leaves the duration as it was; only writing the field changes it.
    event->Advance();
    EXPECT_EQ(90000, event->GetDuration());
    event->duration = 1234;
    EXPECT_EQ(1234, event->GetDuration());

    const int32_t t = Seconds(2030, 6, 1, 12);
    event->SetDeactivateTime(t);
    // The end is exclusive: active at 11:59:59, no longer active at 12:00:00 exactly.
    tm before = MakeTm(2030, 6, 1, 11, 59, 59), at = MakeTm(2030, 6, 1, 12), after = MakeTm(2030, 6, 1, 12, 0, 1);
    EXPECT_TRUE(event->IsActive(&before));
    EXPECT_FALSE(event->IsActive(&at));
    EXPECT_FALSE(event->IsActive(&after));
}

TEST(SelfContainedPlayFileEvent, CopiesTheAlertEntry)
{
    ReadAlerts doc("<ns4:GetAlertsResponse " NS4_DECL ">"
                   "<ns4:plt po=\"1\" pid=\"9\" mid=\"33\" fs=\"5\" fn=\"a.png\" fh=\"hh\" dur=\"45\" mle=\"u\"/>"
                   "<ns4:plt po=\"2\" pid=\"9\" mid=\"34\" fs=\"5\" fn=\"b.png\" fh=\"hh\" dur=\"1.5\"/>"
                   "</ns4:GetAlertsResponse>");
    ASSERT_EQ(0, doc.Status());
    EventWrappers::SelfContainedPlayFileEvent event(doc.Root()->ns4__plt[0]);
    // The file id comes from mid, which is 33, and not from pid, which is 9.
    EXPECT_EQ(33u, event.GetFileId());
    EXPECT_EQ("a.png", event.GetUniqueFilename());
    // Here the duration is a plain number of seconds, not the PT form of the schedule: 45 gives
    // 45000 milliseconds, and the second entry's 1.5 gives 1500, so fractions must survive.
    EXPECT_EQ(45000, event.GetDuration());
    EXPECT_EQ(1, event.GetFilePriority());
    EXPECT_EQ(10000, event.GetTp());
    EXPECT_EQ("u", event.GetMediaLinkEntryUrl());
    EXPECT_EQ("", event.GetActivationPriority() + event.GetTransitionName() + event.GetTransitionDirection());
    EventWrappers::SelfContainedPlayFileEvent second(doc.Root()->ns4__plt[1]);
    // The second entry has no mle attribute; that must give an empty string.
    EXPECT_EQ("", second.GetMediaLinkEntryUrl());
    EXPECT_EQ(1500, second.GetDuration());
}

// Activation nodes built from documents by the children table: rotation
// and commit, default activations with exclusives, the frequency, comm
// time-out and input kinds, merging a second document, the schedule
// state's registries and every teardown order.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "gsoapgenerated/soapStub.h"
#include "schedule/AudioInputState.h"
#include "schedule/BlankState.h"
#include "schedule/CommTimeOutActivationState.h"
#include "schedule/CommTimeoutNotifier.h"
#include "schedule/DeleteFileState.h"
#include "schedule/DimmingState.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/FrequencyActivationState.h"
#include "schedule/InputActivationState.h"
#include "schedule/InputNotifier.h"
#include "schedule/ListRefState.h"
#include "schedule/OutputState.h"
#include "schedule/PlayFileState.h"
#include "schedule/StopFileState.h"
#include "schedule/TimeBlockActivationState.h"
#include "schedule/TimeSpanActivationState.h"
#include "schedule/VideoInputState.h"
#include "tests/schedule/StateTree.h"

using EventWrappers::Event;

namespace {

// The tests step their clocks on from this noon, so a time block from 13:00 to 14:00 starts
// inactive and a time such as 12:00:08 lies eight seconds ahead.
const tm kNow = MakeTm(2030, 6, 1, 12, 0, 0);

// The cast is unchecked: pass only nodes whose element derives from the activation base type, such
// as a time span or a frequency, never a leaf such as a blank. The element stays with its
// document.
ns2__ActivationBaseType* ElementOf(StateInfo* node)
{
    return static_cast<ns2__ActivationBaseType*>(node->GetSoapObject());
}

// The node that handed out the event.
StateInfo* Source(Event* event)
{
    // A null event yields a null node, so a request that gave nothing fails the comparison with
    // the expected child instead of crashing the test.
    return event != nullptr ? static_cast<StateInfo*>(event->GetEventState()) : nullptr;
}

// Asks a node for its next event and hands ownership to the caller. The query number matters:
// repeating it continues the look-ahead from the previous answer, a new one starts again from the
// stored index. The mask picks the event kinds by bit, for example 1 for play files, 2 for stop
// files and 128 for blanks; the default admits every bit.
std::unique_ptr<Event> Ask(StateInfo* node, int query, unsigned long mask = 0xFFFFFFFF)
{
    std::vector<StateInfo*> path;
    return std::unique_ptr<Event>(node->GetNextEvent(query, mask, &path));
}

// Merges a second document the way the schedule state pairs its top-level
// nodes: by identity, else by branch; the unpaired old nodes go.
void MergeTopLevel(TreeSchedule& schedule, ns2__ScheduleType* next)
{
    const ___ns2__union_ScheduleType_& run = next->union_ScheduleType.__union_ScheduleType_;
    // The old nodes are collected before any merge because they are reached through the old
    // document's elements, and merging moves a node over to its new element.
    std::vector<StateInfo*> old;
    for (int k = 0; k < schedule.document->union_ScheduleType.__union_ScheduleType_.__size_union_ScheduleType_; ++k)
        old.push_back(TopNode(schedule.document, k));
    for (int k = 0; k < run.__size_union_ScheduleType_; ++k) {
        const __ns2__union_ScheduleType_& item = run.__union_ScheduleType_[k];
        // The tag tells which member of the union is in use, so the two must be passed together.
        gSoapToStateInfo* element = RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_);
        // Taken by reference, so that clearing the slot below changes the vector itself.
        for (StateInfo*& node : old) {
            if (node == nullptr)
                continue;
            // A node with an identity is paired by it alone, and only 2, the same kind with the
            // same id, counts; 1 means the same kind with another id. Nodes without an identity
            // are compared as whole branches.
            const bool match = node->HasId() ? node->MatchID(element) == 2 : node->MatchBranch(element);
            if (match) {
                node->MergeBranch(element, &schedule);
                // An emptied slot marks the node as taken, so it cannot be paired with a second
                // element and the disposal loop below passes over it.
                node = nullptr;
                break;
            }
        }
    }
    for (StateInfo* node : old) {
        if (node != nullptr) {
            // Dispose has to run before the delete: it takes the node out of the schedule's
            // notifiers and registries, which would otherwise keep a pointer to freed memory.
            node->Dispose(&schedule);
            delete node;
        }
    }
    // The qualified name bypasses virtual dispatch, so only the base step runs, which moves the
    // root itself to the new element. The top-level children have been paired by hand above.
    schedule.StateInfo::MergeBranch(next, &schedule);
    schedule.document = next;
    for (int k = 0; k < run.__size_union_ScheduleType_; ++k) {
        const __ns2__union_ScheduleType_& item = run.__union_ScheduleType_[k];
        gSoapToStateInfo* element = RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_);
        // Elements that received an old node in the pairing are left alone; only the rest get a
        // new one. The parent link is added here, by the caller, and GetSchedule needs it to climb
        // from the node to the schedule.
        if (element->GetStateInfo() == nullptr)
            if (StateInfo* node = ActivationState::CreateChildNode(item.__union_ScheduleType_, element, &schedule))
                node->parents.push_back(&schedule);
    }
}

} // namespace

// Builds one span that holds an element of each kind, then checks the node types, the parent
// links, the notifier wiring, a repeated build and the disposal, all on the same tree.
TEST(ActivationTree, ChildrenTableBuildsEveryKind)
{
    ReadSchedule doc(InSpan(
        "<ns2:Frequency interval=\"100\" ttl=\"PT1S\"><ns2:Blank eid=\"inner\"/></ns2:Frequency>"
        "<ns2:CommTimeout interval=\"1\" ttl=\"PT5S\"/><ns2:Input port=\"p1\" low=\"1\" high=\"2\"/>"
        "<ns2:TimeSpan/><ns2:TimeBlock st=\"13:00:00\" et=\"14:00:00\"/><ns2:Blank/>"
        "<ns2:PlayFile fid=\"1\" ufn=\"a\"/><ns2:Dimming/><ns2:ListRef lid=\"none\"/><ns2:VideoInput src=\"v\"/>"
        "<ns2:AudioInput src=\"a\"/><ns2:StopFile fid=\"2\" ufn=\"s\"/><ns2:DeleteFile/><ns2:Output/>"
        "<ns2:Default/>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    StateInfo* span = TopNode(doc.Root(), 0);
    ns2__ActivationBaseType* element = ElementOf(span);
    // The document lists fifteen children, but the default child has a member of its own outside
    // the run, which leaves 14.
    ASSERT_EQ(14, element->__size_ActivationBaseType_sequence);
    EXPECT_NE(nullptr, dynamic_cast<FrequencyActivationState*>(RunNode(element, 0)));
    EXPECT_NE(nullptr, dynamic_cast<CommTimeOutActivationState*>(RunNode(element, 1)));
    EXPECT_NE(nullptr, dynamic_cast<InputActivationState*>(RunNode(element, 2)));
    EXPECT_NE(nullptr, dynamic_cast<TimeSpanActivationState*>(RunNode(element, 3)));
    EXPECT_NE(nullptr, dynamic_cast<TimeBlockActivationState*>(RunNode(element, 4)));
    EXPECT_NE(nullptr, dynamic_cast<BlankState*>(RunNode(element, 5)));
    EXPECT_NE(nullptr, dynamic_cast<PlayFileState*>(RunNode(element, 6)));
    EXPECT_NE(nullptr, dynamic_cast<DimmingState*>(RunNode(element, 7)));
    EXPECT_NE(nullptr, dynamic_cast<ListRefState*>(RunNode(element, 8)));
    EXPECT_NE(nullptr, dynamic_cast<VideoInputState*>(RunNode(element, 9)));
    EXPECT_NE(nullptr, dynamic_cast<AudioInputState*>(RunNode(element, 10)));
    EXPECT_NE(nullptr, dynamic_cast<StopFileState*>(RunNode(element, 11)));
    EXPECT_NE(nullptr, dynamic_cast<DeleteFileState*>(RunNode(element, 12)));
    EXPECT_NE(nullptr, dynamic_cast<OutputState*>(RunNode(element, 13)));
    EXPECT_NE(nullptr, dynamic_cast<DefaultActivationState*>(element->ns2__Default->GetStateInfo()));
    // Each child must name the span as its parent exactly once; a double entry would make the
    // vectors differ.
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(std::vector<StateInfo*>{span}, RunNode(element, k)->parents) << k;
    EXPECT_EQ(std::vector<StateInfo*>{span}, element->ns2__Default->GetStateInfo()->parents);
    EXPECT_EQ(span, TopNode(doc.Root(), 0));
    EXPECT_EQ(std::vector<StateInfo*>{&schedule}, span->parents);
    FrequencyActivationState* frequency = dynamic_cast<FrequencyActivationState*>(RunNode(element, 0));
    // A grandchild names its direct parent, the frequency, and not the span above it.
    EXPECT_EQ(std::vector<StateInfo*>{frequency}, RunNode(ElementOf(frequency), 0)->parents);

    // The notifier entries: the span was evaluated at registration, the
    // time notifier advances the frequency, the input notifier reaches the
    // input, the comm time-out notifier the comm time-out.
    EXPECT_TRUE(static_cast<ActivationState*>(span)->IsActive());
    // The clock stands at 12:00 and the block opens at 13:00.
    EXPECT_FALSE(static_cast<ActivationState*>(RunNode(element, 4))->IsActive());
    EXPECT_FALSE(frequency->IsActive());
    // One second adds 100 to the counters, which is exactly the frequency's interval, so it turns
    // active.
    schedule.UpdateTime(MakeTm(2030, 6, 1, 12, 0, 1));
    EXPECT_TRUE(frequency->IsActive());
    // The value 2 is the upper bound of the range 1 to 2 and still counts as inside.
    EXPECT_TRUE(schedule.inputNotifier->UpdateInput(2, "p1"));
    EXPECT_TRUE(static_cast<ActivationState*>(RunNode(element, 2))->IsActive());
    CommTimeOutActivationState* comm = dynamic_cast<CommTimeOutActivationState*>(RunNode(element, 1));
    // The same second that triggered the frequency has also been counted here, so the reset below
    // has something to clear.
    EXPECT_EQ(100, comm->counter);
    schedule.commTimeoutNotifier->ResetFrequencyCounters();
    EXPECT_EQ(0, comm->counter);
    schedule.UpdateTime(MakeTm(2030, 6, 1, 13, 30));
    EXPECT_TRUE(static_cast<ActivationState*>(RunNode(element, 4))->IsActive());

    // A second build makes nothing new.
    StateInfo* before = RunNode(element, 6);
    // Elements that already have a node keep it, so neither the parent links nor the play file
    // registry may grow.
    static_cast<ActivationState*>(span)->InitializeChildren(&schedule);
    EXPECT_EQ(before, RunNode(element, 6));
    EXPECT_EQ(1u, before->parents.size());
    EXPECT_EQ(1u, schedule.playFiles.size());

    // Disposal leaves every notifier: no counter moves, no value arrives.
    static_cast<ActivationState*>(span)->Dispose(&schedule);
    delete span;
    // The date moves to a new day, yet the answer is false because no activation is left to
    // change.
    EXPECT_FALSE(schedule.UpdateTime(MakeTm(2030, 6, 2)));
    EXPECT_FALSE(schedule.inputNotifier->UpdateInput(1, "p1"));
    EXPECT_FALSE(schedule.commTimeoutNotifier->ResetFrequencyCounters());
    EXPECT_TRUE(schedule.playFiles.empty());
}

// Each top-level activation covers one case of the child rotation: plain look-ahead, a skipped
// child, a single child, the fallback to the default child and an inactive parent.
TEST(ActivationState, RotationAndAdvance)
{
    ReadSchedule doc(Schedule(
        "<ns2:TimeSpan><ns2:StopFile fid=\"1\" ufn=\"a\"/><ns2:StopFile fid=\"2\" ufn=\"b\"/>"
        " <ns2:StopFile fid=\"3\" ufn=\"c\"/></ns2:TimeSpan>"
        "<ns2:TimeSpan><ns2:PlayFile fid=\"1\" ufn=\"a\"/><ns2:StopFile fid=\"2\" ufn=\"b\"/>"
        " <ns2:StopFile fid=\"3\" ufn=\"c\"/></ns2:TimeSpan>"
        "<ns2:TimeSpan><ns2:StopFile fid=\"1\" ufn=\"a\"/></ns2:TimeSpan>"
        "<ns2:TimeSpan><ns2:PlayFile fid=\"4\" ufn=\"x\"/><ns2:Default><ns2:Blank/></ns2:Default></ns2:TimeSpan>"
        "<ns2:Frequency><ns2:Default><ns2:Blank/></ns2:Default></ns2:Frequency>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);

    // Three requests under number 1 walk through children 0, 1 and 2. Nothing was committed by
    // Advance, so request number 2 begins at child 0 again.
    ActivationState* three = static_cast<ActivationState*>(TopNode(doc.Root(), 0));
    ns2__ActivationBaseType* element = ElementOf(three);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(RunNode(element, k), Source(Ask(three, 1).get())) << k;
    EXPECT_EQ(RunNode(element, 0), Source(Ask(three, 2).get()));

    // Child 0 gives nothing (an unverified play file), child 1 played.
    ActivationState* skip = static_cast<ActivationState*>(TopNode(doc.Root(), 1));
    EXPECT_EQ(RunNode(ElementOf(skip), 1), Source(Ask(skip, 5, 2).get()));
    skip->Advance();
    // The commit stores the index after the child that was handed out: child 1 answered, so 2 is
    // stored and the next request starts there.
    EXPECT_EQ(2, skip->storedChildIndex);
    EXPECT_EQ(RunNode(ElementOf(skip), 2), Source(Ask(skip, 6, 2).get()));

    ActivationState* one = static_cast<ActivationState*>(TopNode(doc.Root(), 2));
    one->Advance();
    // With one child the step from 0 wraps round to 0 again.
    EXPECT_EQ(0, one->storedChildIndex);

    // Nothing from the run: the default child answers.
    ActivationState* fallback = static_cast<ActivationState*>(TopNode(doc.Root(), 3));
    // The play file has not been verified and gives nothing, so the answer is the blank of the
    // default child, whose wrapper type is 128.
    EXPECT_EQ(128u, Ask(fallback, 1)->GetWrapperType());
    // An inactive activation gives nothing, whatever its default child has.
    ActivationState* inactive = static_cast<ActivationState*>(TopNode(doc.Root(), 4));
    // This frequency has no interval and so never triggers, which keeps it inactive.
    EXPECT_EQ(nullptr, Ask(inactive, 1));

    three->ResetIndex();
    // The sum checks in one go that the look-ahead index, the stored index and the last request
    // number are all back at 0.
    EXPECT_EQ(0, three->workingChildIndex + three->storedChildIndex + three->lastRequest);

    // The schedule root moves its rotation past the item that plays.
    schedule.queryNumber = 3;
    schedule.Advance();
    // The first of the five top-level items has something to play, so the start moves from 0 to 1.
    EXPECT_EQ(1, schedule.rotationStart);
}

// Shows that advancing an event is enough to commit the play at each level: the span steps to its
// next child and the root to its next item.
TEST(ActivationState, AdvanceAfterAPlayWalksUpToTheRoot)
{
    ReadSchedule doc(Schedule("<ns2:TimeSpan><ns2:StopFile fid=\"1\" ufn=\"a\"/><ns2:StopFile fid=\"2\" ufn=\"b\"/>"
                              "</ns2:TimeSpan><ns2:TimeSpan><ns2:Blank/></ns2:TimeSpan>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    ActivationState* span = static_cast<ActivationState*>(TopNode(doc.Root(), 0));
    std::unique_ptr<Event> event = Ask(span, 1);
    ASSERT_EQ(RunNode(ElementOf(span), 0), Source(event.get()));
    // One call moves two counters from 0 to 1, the span's stored index and the root's rotation
    // start.
    event->Advance();
    EXPECT_EQ(1, span->storedChildIndex);
    EXPECT_EQ(1, schedule.rotationStart);
    // A stop node ends the walk after itself.
    static_cast<EventState*>(Source(event.get()))->Advance(std::vector<StateInfo*>(), span);
    // Had the walk gone on to the root, the start would have moved off 1, so the unchanged value
    // shows that it ended at the span.
    EXPECT_EQ(1, schedule.rotationStart);
}

// Follows exclusive activations inside a default scope: how they register, how an active one
// displaces the scope's own rotation, and how they leave the registries. The steps build on each
// other, so their order matters.
TEST(DefaultActivationState, ExclusivesFirst)
{
    ReadSchedule doc(Schedule(
        "<ns2:TimeSpan/>"
        "<ns2:Default aid=\"d\">"
        " <ns2:Frequency excl=\"true\" interval=\"1\" ttl=\"PT1H\"><ns2:StopFile fid=\"1\" ufn=\"a\"/></ns2:Frequency>"
        " <ns2:Frequency excl=\"true\" interval=\"1\" ttl=\"PT1H\"><ns2:PlayFile fid=\"2\" ufn=\"b\"/></ns2:Frequency>"
        " <ns2:TimeSpan><ns2:Frequency excl=\"true\" aid=\"deep\"/></ns2:TimeSpan>"
        " <ns2:Blank/>"
        "</ns2:Default>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    DefaultActivationState* scope = dynamic_cast<DefaultActivationState*>(doc.Root()->ns2__Default->GetStateInfo());
    ASSERT_NE(nullptr, scope);
    ns2__ActivationBaseType* element = doc.Root()->ns2__Default;
    auto* first = static_cast<FrequencyActivationState*>(RunNode(element, 0));
    auto* second = static_cast<FrequencyActivationState*>(RunNode(element, 1));
    auto* deep = static_cast<FrequencyActivationState*>(RunNode(ElementOf(RunNode(element, 2)), 0));
    // The exclusive nested in the time span counts too: registration reaches the enclosing default
    // scope, not just the direct parent, and the schedule keeps its own list beside it.
    EXPECT_EQ(3u, scope->exclusives.size());
    EXPECT_EQ(3u, schedule.exclusiveActivations.size());
    EXPECT_EQ(1u, scope->exclusives.count(deep));
    // The aid is reported as the id but is no identity for matching, so a merge compares default
    // nodes as branches.
    EXPECT_FALSE(scope->HasId());
    EXPECT_TRUE(scope->AttributesMatch(nullptr));
    EXPECT_EQ("d", scope->GetId());

    // None active: the own rotation.
    EXPECT_EQ(128u, Ask(scope, 1)->GetWrapperType());
    // Both active: the first in creation order serves.
    first->UpdateFrequencyCounter(1);
    second->UpdateFrequencyCounter(1);
    EXPECT_EQ(RunNode(ElementOf(first), 0), Source(Ask(scope, 2).get()));
    // An active exclusive with nothing to give makes the scope give nothing.
    first->active = false;
    // The second exclusive is still active but its play file is unverified. The scope does not
    // fall back to its blank while an exclusive is active, so the answer is null.
    EXPECT_EQ(nullptr, Ask(scope, 3));

    // The same request number keeps the look-ahead; a new one restarts it.
    second->active = false;
    EXPECT_EQ(128u, Ask(scope, 4)->GetWrapperType());
    // The blank at index 3 is the last of four children, so the look-ahead has wrapped to 0.
    EXPECT_EQ(0, scope->workingChildIndex);

    // Twice registered, once unregistered: gone.
    scope->RegisterExclusive(first);
    scope->UnRegisterExclusive(first);
    EXPECT_EQ(0u, scope->exclusives.count(first));
    // A scope never enters itself.
    scope->RegisterExclusive(scope);
    EXPECT_EQ(0u, scope->exclusives.count(scope));

    // Disposing an exclusive takes it out of every scope.
    second->Dispose(&schedule);
    delete second;
    // The first exclusive has already left the scope by the direct call above, which did not touch
    // the schedule's list. Without the second, the scope is down to the deep one, while the
    // schedule still lists the first and the deep one.
    EXPECT_EQ(1u, scope->exclusives.size());
    EXPECT_EQ(2u, schedule.exclusiveActivations.size());
    deep->UnRegisterExclusive(false);
    EXPECT_TRUE(scope->exclusives.empty());
    EXPECT_EQ(1u, schedule.exclusiveActivations.size());
    first->UnRegisterExclusive(true);
    EXPECT_TRUE(schedule.exclusiveActivations.empty());
}

// Exercises the frequency counter, which climbs from 0 to the interval, jumps to minus the ttl
// when it triggers, and holds the activation until it is back at 0. Time is counted in hundredths
// of a second.
TEST(FrequencyActivationState, Cycles)
{
    ReadSchedule doc(Schedule("<ns2:Frequency interval=\"100\" ttl=\"PT3S\"/><ns2:Frequency interval=\"0\"/>"
                              "<ns2:Frequency interval=\"400\" ttl=\"PT5S\"/><ns2:Frequency ttl=\"PT5S\"/>"
                              "<ns2:Frequency interval=\"x\"/>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    auto* f = static_cast<FrequencyActivationState*>(TopNode(doc.Root(), 0));
    // Driven by the notifier: a second is 100.
    std::string seen;
    for (int s = 1; s <= 8; ++s) {
        schedule.UpdateTime(MakeTm(2030, 6, 1, 12, 0, s));
        seen += f->IsActive() ? 'A' : '-';
    }
    // After the first second the counter reaches 100 and is set to -300. The next seconds give
    // -200 and -100, still active, then 0, which ends the hold. The fifth second reaches 100
    // again, so the cycle lasts four seconds: the ttl plus the interval.
    EXPECT_EQ("AAA-AAA-", seen);

    auto* zero = static_cast<FrequencyActivationState*>(TopNode(doc.Root(), 1));
    // An interval of 0 is active from the load on, and counting reports no change.
    EXPECT_TRUE(zero->IsActive());
    EXPECT_FALSE(zero->UpdateFrequencyCounter(1));
    EXPECT_TRUE(zero->IsActive());

    auto* retrigger = static_cast<FrequencyActivationState*>(TopNode(doc.Root(), 2));
    retrigger->active = true;
    retrigger->counter = -50;
    // One large step can end the hold and trigger again: -50 plus 550 is 500, beyond the interval
    // of 400. The activation was active before and is active after, so no change is reported, but
    // a full hold of -500 begins.
    EXPECT_FALSE(retrigger->UpdateFrequencyCounter(550));
    EXPECT_EQ(-500, retrigger->counter);
    // A merged shorter ttl cuts the hold; a longer one never lengthens it.
    retrigger->counter = -500;
    ns2__FrequencyType* element = static_cast<ns2__FrequencyType*>(retrigger->GetSoapObject());
    *element->ttl = "PT2S";
    EXPECT_EQ(1, retrigger->ReinitializeState(element));
    // The remaining hold of 500 exceeds the new ttl of 200 and is cut to -200.
    EXPECT_EQ(-200, retrigger->counter);
    retrigger->counter = -100;
    *element->ttl = "PT8S";
    EXPECT_EQ(1, retrigger->ReinitializeState(element));
    // The remaining 100 lies within the new ttl of 800 and stays as it is.
    EXPECT_EQ(-100, retrigger->counter);
    // With an "interval" the answer is a change even when nothing changed.
    EXPECT_EQ(1, retrigger->ReinitializeState(element));

    // No numeric interval: never triggers; no ttl: 0.
    for (int n : {3, 4}) {
        auto* never = static_cast<FrequencyActivationState*>(TopNode(doc.Root(), n));
        // Even the largest step that an int can hold must not trigger it.
        EXPECT_FALSE(never->UpdateFrequencyCounter(INT32_MAX));
        EXPECT_FALSE(never->IsActive());
    }
    EXPECT_EQ(0, static_cast<FrequencyActivationState*>(TopNode(doc.Root(), 4))->ttl);
    // Without an interval the answer is 0, and a null element is accepted.
    EXPECT_EQ(0, static_cast<FrequencyActivationState*>(TopNode(doc.Root(), 3))->ReinitializeState(nullptr));
    EXPECT_EQ("NoID", f->GetId());
}

// A comm time-out shares the counting of a frequency but never turns active by itself. The test
// covers its reset, its identity rules, a merge with another ttl and its removal from both
// notifiers.
TEST(CommTimeOutActivationState, ResetsAndNeverTurnsActive)
{
    ReadSchedule oldDoc(Schedule("<ns2:CommTimeout interval=\"1\" ttl=\"PT5S\" aid=\"c\"/><ns2:TimeSpan/>"));
    ReadSchedule newDoc(Schedule("<ns2:CommTimeout interval=\"1\" ttl=\"PT6S\" aid=\"c\"/><ns2:TimeSpan aid=\"c\"/>"
                                 "<ns2:CommTimeout aid=\"d\"/>"));
    TreeSchedule schedule;
    schedule.Load(oldDoc.Root(), kNow);
    auto* comm = static_cast<CommTimeOutActivationState*>(TopNode(oldDoc.Root(), 0));
    EXPECT_EQ(schedule.timeNotifier, comm->GetScheduleTimeNotifier());
    for (int s = 1; s <= 40; ++s)
        schedule.UpdateTime(MakeTm(2030, 6, 1, 12, 0, s));
    EXPECT_FALSE(comm->IsActive());
    // Forty seconds at 100 each add up, although interval and ttl were passed long ago: nothing
    // but a reset or a merge takes the counter back here.
    EXPECT_EQ(4000, comm->counter);
    // False means that no activation changed; the counter is cleared all the same.
    EXPECT_FALSE(comm->ResetFrequencyCounter());
    EXPECT_EQ(0, comm->counter);
    comm->counter = -30;
    comm->ResetFrequencyCounter();
    // A reset only takes a positive counter down to 0 and leaves a negative one alone.
    EXPECT_EQ(-30, comm->counter);
    comm->active = true;
    // The flag was forced on by hand; the next count drops it and reports that as a change.
    EXPECT_TRUE(comm->UpdateFrequencyCounter(40));
    EXPECT_FALSE(comm->IsActive());

    const __ns2__union_ScheduleType_* items = newDoc.Root()->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_;
    // The three answers side by side: 2 for the same kind and id, 0 for another kind even though
    // its id is also "c", and 1 for the same kind with another id.
    EXPECT_EQ(2, comm->MatchID(items[0].union_ScheduleType_.ns2__CommTimeout));
    EXPECT_EQ(0, comm->MatchID(items[1].union_ScheduleType_.ns2__TimeSpan));
    EXPECT_EQ(1, comm->MatchID(items[2].union_ScheduleType_.ns2__CommTimeout));
    // Rebound to an element with another ttl: the counter restarts.
    comm->counter = 700;
    comm->MergeBranch(items[0].union_ScheduleType_.ns2__CommTimeout, &schedule);
    EXPECT_EQ(0, comm->counter);
    comm->Dispose(&schedule);
    delete comm;
    EXPECT_FALSE(schedule.commTimeoutNotifier->ResetFrequencyCounters());
    // There is nothing to assert here: the call would reach the deleted node if it were still
    // entered in the time notifier.
    schedule.UpdateTime(MakeTm(2030, 6, 1, 13));
}

// Feeds values through the notifier to activations with different bounds, then drives one with a
// ttl directly to show how the hold and the range work together.
TEST(InputActivationState, Ranges)
{
    ReadSchedule doc(Schedule("<ns2:Input port=\"a\" low=\"10\" high=\"20\"/><ns2:Input port=\"b\" low=\"5\" high=\"5\"/>"
                              "<ns2:Input port=\"c\" low=\"7\" high=\"3\"/><ns2:Input port=\"d\" low=\"0\" high=\"9\" ttl=\"PT10S\"/>"
                              "<ns2:Input low=\"1\"/>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    struct Row { const char* port; int value; bool active; };
    // Both bounds belong to the range, so 5 to 5 admits the single value 5, and a low above the
    // high admits nothing. The element without a port listens under the name "unknown", and
    // without a high bound it accepts 100.
    const Row rows[] = {
        {"a", 10, true}, {"a", 20, true}, {"a", 9, false}, {"a", 21, false},
        {"b", 5, true}, {"b", 4, false}, {"b", 6, false},
        {"c", 5, false}, {"c", 3, false}, {"c", 7, false},
        {"unknown", 100, true}, {"unknown", 0, false},
    };
    const char* ports = "abcd";
    for (const Row& row : rows) {
        schedule.inputNotifier->UpdateInput(row.value, row.port);
        // The port's letter gives the position of its element in the document, "a" being 0 and "d"
        // 3; the element without a port comes last, at 4.
        int n = std::string(row.port) == "unknown" ? 4 : static_cast<int>(std::string(ports).find(row.port[0]));
        EXPECT_EQ(row.active, static_cast<ActivationState*>(TopNode(doc.Root(), n))->IsActive())
            << row.port << " " << row.value;
    }
    auto* held = static_cast<InputActivationState*>(TopNode(doc.Root(), 3));
    EXPECT_EQ("d", held->GetPortName());
    EXPECT_TRUE(held->ReEvaluateActivation(4));
    // The ttl of ten seconds becomes a hold of -1000.
    EXPECT_EQ(-1000, held->counter);
    // Another value inside the range is no change while the activation is already active.
    EXPECT_FALSE(held->ReEvaluateActivation(5));
    EXPECT_EQ(-1000, held->counter);
    // The hold runs out: the activation lapses, the value still in range.
    for (int s = 1; s <= 11; ++s)
        schedule.UpdateTime(MakeTm(2030, 6, 1, 12, 0, s));
    // Eleven steps of 100 carry the counter from -1000 past 0, which it meets at the tenth second.
    EXPECT_FALSE(held->IsActive());
    EXPECT_TRUE(held->ReEvaluateActivation(6));
    // A value outside the range ends the activation at once, although the hold had only just
    // begun.
    EXPECT_TRUE(held->ReEvaluateActivation(99));
    EXPECT_FALSE(held->IsActive());
}

// Merges a second document into a running tree and checks which nodes survive with their state,
// which are disposed of and which are made new.
TEST(ActivationMerge, KeepsMatchedNodesDisposesTheRestBuildsTheNew)
{
    ReadSchedule oldDoc(Schedule(
        "<ns2:TimeSpan aid=\"s\"><ns2:Frequency aid=\"f1\" interval=\"1\"/>"
        " <ns2:Frequency aid=\"f2\" interval=\"100\" ttl=\"PT9S\"><ns2:StopFile fid=\"1\" ufn=\"a\"/></ns2:Frequency>"
        " <ns2:TimeSpan><ns2:Blank/></ns2:TimeSpan>"
        " <ns2:Default><ns2:Blank/></ns2:Default></ns2:TimeSpan>"
        "<ns2:TimeBlock aid=\"gone\"/>"));
    ReadSchedule newDoc(Schedule(
        "<ns2:TimeSpan aid=\"s\">"
        " <ns2:Frequency aid=\"f2\" interval=\"100\" ttl=\"PT9S\"><ns2:StopFile fid=\"1\" ufn=\"a\"/>"
        "  <ns2:PlayFile fid=\"3\" ufn=\"new\"/></ns2:Frequency>"
        " <ns2:TimeSpan><ns2:Blank/><ns2:Blank/></ns2:TimeSpan>"
        " <ns2:Default><ns2:Output/></ns2:Default></ns2:TimeSpan>"
        "<ns2:Frequency aid=\"added\"/>"));
    ASSERT_EQ(0, oldDoc.Status());
    ASSERT_EQ(0, newDoc.Status());
    TreeSchedule schedule;
    schedule.Load(oldDoc.Root(), kNow);
    ActivationState* span = static_cast<ActivationState*>(TopNode(oldDoc.Root(), 0));
    // In the old document this frequency is child 1. In the new one it is child 0, since the one
    // before it is gone, so it has to be found by its id and not by position.
    auto* f2 = static_cast<FrequencyActivationState*>(RunNode(ElementOf(span), 1));
    StateInfo* stop = RunNode(ElementOf(f2), 0);
    // Puts the node into a state worth keeping: the interval is reached, and the ttl of nine
    // seconds makes the counter -900.
    f2->UpdateFrequencyCounter(100);
    span->storedChildIndex = 2;

    MergeTopLevel(schedule, newDoc.Root());
    EXPECT_EQ(span, TopNode(newDoc.Root(), 0));
    // The rotation index is carried over with the node.
    EXPECT_EQ(2, span->storedChildIndex);
    ns2__ActivationBaseType* element = ElementOf(span);
    EXPECT_EQ(element, static_cast<gSoapToStateInfo*>(span->GetSoapObject()));
    EXPECT_EQ(f2, RunNode(element, 0));
    EXPECT_TRUE(f2->IsActive());
    // The ttl is the same in both documents, so the running hold goes on untouched.
    EXPECT_EQ(-900, f2->counter);
    EXPECT_EQ(stop, RunNode(ElementOf(f2), 0));
    // The kept frequency gains the child that only the new document has.
    EXPECT_NE(nullptr, dynamic_cast<PlayFileState*>(RunNode(ElementOf(f2), 1)));
    // Same attributes, runs of other lengths: a new node.
    EXPECT_NE(nullptr, RunNode(element, 1));
    EXPECT_EQ(2, ElementOf(RunNode(element, 1))->__size_ActivationBaseType_sequence);
    EXPECT_NE(nullptr, RunNode(ElementOf(RunNode(element, 1)), 1));
    // The old default child went; the new one has its node.
    EXPECT_EQ(nullptr, oldDoc.Root()->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[0]
                           .union_ScheduleType_.ns2__TimeSpan->ns2__Default->GetStateInfo());
    ASSERT_NE(nullptr, element->ns2__Default->GetStateInfo());
    // The type 4 belongs to the output, which shows that the answer comes from the new default
    // child and not from the old blank.
    EXPECT_EQ(4u, Ask(element->ns2__Default->GetStateInfo(), 1)->GetWrapperType());
    EXPECT_NE(nullptr, dynamic_cast<FrequencyActivationState*>(TopNode(newDoc.Root(), 1)));
    // The only play file is the one that the new document added, and it must be entered once.
    EXPECT_EQ(1u, schedule.playFiles.size());
    // Nothing of the old document keeps a node.
    EXPECT_EQ(nullptr, oldDoc.Root()->GetStateInfo());
}

// Checks the schedule state's own bookkeeping: its answers without a document, its registries, the
// values it reads from a document's root, and the climb from a node to its schedule.
TEST(ScheduleState, Registries)
{
    // No document is bound, so the getters below must answer from defaults and the lookup of the
    // schedule finds none.
    CommonSchedule::ScheduleState fresh(false);
    EXPECT_EQ("/", fresh.GetId());
    EXPECT_EQ(0, fresh.GetScheduleChangeFlag());
    EXPECT_EQ(0, fresh.GetPropertiesChangeFlag());
    EXPECT_EQ(nullptr, fresh.GetList("L"));
    EXPECT_FALSE(fresh.IsAdBasedScheduleType());
    EXPECT_EQ(nullptr, GetSchedule(&fresh));
    EXPECT_EQ(nullptr, fresh.GetMinHoldTime());
    EXPECT_EQ(0, fresh.MatchID(nullptr));
    EXPECT_TRUE(fresh.AttributesMatch(nullptr) && fresh.HasId());
    EXPECT_EQ(fresh.GetProperties(), fresh.GetProperties());

    ns2__PlayFileType a, b;
    a.fid = b.fid = 5;
    // The constructor enters the node in the registry itself. Registering the first one again
    // therefore adds nothing, and the count is 2 although both elements share the fid 5.
    PlayFileState* first = new PlayFileState(&a, &fresh);
    PlayFileState* second = new PlayFileState(&b, &fresh);
    fresh.RegisterPlayFile(first);
    EXPECT_EQ(2u, fresh.playFiles.size());
    EXPECT_EQ(first, *fresh.playFiles.begin());
    fresh.UnregisterPlayFile(nullptr);
    fresh.RegisterPlayFile(nullptr);
    // Empties the registry only; the nodes stay alive and are deleted at the end of the test.
    fresh.UnregisterAllPlayFiles();
    EXPECT_TRUE(fresh.playFiles.empty());
    fresh.RegisterExclusive(nullptr);
    EXPECT_TRUE(fresh.exclusiveActivations.empty());

    // Change flags, the minimum hold, the advertising kind.
    ReadSchedule flagged(Schedule("<ns2:TimeSpan/><ns2:MinHoldTime dur=\"PT10.5S\"/>", "scf=\"-3\" pcf=\"7\""));
    ReadSchedule zero(Schedule("<ns2:TimeSpan/><ns2:MinHoldTime dur=\"PT1M\" tp=\"4\"/>", "scf=\"0\""));
    ReadSchedule ads(Schedule("<ns2:AdTimeBlock atbid=\"x\" msd=\"30\"/>"));
    ASSERT_EQ(0, flagged.Status());
    ASSERT_EQ(0, ads.Status());
    // These forms read the flags straight from a document's root, with no state built on it, and
    // keep the sign.
    EXPECT_EQ(-3, CommonSchedule::ScheduleState::GetScheduleChangeFlag(flagged.Root()));
    EXPECT_EQ(7, CommonSchedule::ScheduleState::GetPropertiesChangeFlag(flagged.Root()));
    EXPECT_EQ(0, CommonSchedule::ScheduleState::GetScheduleChangeFlag(zero.Root()));
    {
        TreeSchedule state;
        state.Load(flagged.Root(), kNow);
        // The call returns a new object that the caller has to delete, hence the smart pointer.
        std::unique_ptr<CommonSchedule::ScheduleState::MinHoldTime> hold(state.GetMinHoldTime());
        ASSERT_TRUE(hold);
        // A duration of 10.5 seconds comes back as 10500 milliseconds.
        EXPECT_EQ(10500, hold->first);
        EXPECT_EQ(10000, hold->second);
        EXPECT_EQ(&state, GetSchedule(&state));
        // Found by following the span's parent link up to the root, which has its element bound.
        EXPECT_EQ(&state, GetSchedule(TopNode(flagged.Root(), 0)));
        EXPECT_FALSE(state.IsAdBasedScheduleType());
        // A regular state owns its interrupt state.
        state.interruptSchedule = new CommonSchedule::ScheduleState(true);
    }
    {
        TreeSchedule state;
        state.Load(ads.Root(), kNow);
        EXPECT_TRUE(state.IsAdBasedScheduleType());
        state.Advance();
        // The root of an advertising schedule leaves its rotation start alone, where a regular one
        // would step.
        EXPECT_EQ(0, state.rotationStart);
    }
    // A chain that meets a node without an element, or no parents: none.
    ns2__BlankType blankElement;
    BlankState* orphan = new BlankState(&blankElement);
    EXPECT_EQ(nullptr, GetSchedule(orphan));
    orphan->parents.push_back(&fresh);
    EXPECT_EQ(nullptr, GetSchedule(orphan));

    ns2__ScheduleType* root = nullptr;
    soap* context = nullptr;
    // Both arguments are references and may be null; they must still be null afterwards.
    CommonSchedule::ScheduleState::DeleteGSoapObjects(root, context);
    EXPECT_EQ(nullptr, root);
    EXPECT_EQ(nullptr, context);
    // The registry was emptied earlier, so disposing has to cope with an entry that is no longer
    // there.
    first->Dispose(&fresh);
    delete first;
    delete second;
}

// Covers references whose list does not exist: they give no events, and their identity rests on
// the lid.
TEST(ListRefState, WithoutItsList)
{
    ReadSchedule doc(InSpan("<ns2:ListRef lid=\"missing\" eid=\"r\"/><ns2:ListRef lid=\"missing\"/>"
                            "<ns2:ListRef lid=\"other\"/>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    ns2__ActivationBaseType* span = ElementOf(TopNode(doc.Root(), 0));
    ListRefState* reference = dynamic_cast<ListRefState*>(RunNode(span, 0));
    ASSERT_NE(nullptr, reference);
    EXPECT_EQ(nullptr, reference->GetList());
    std::vector<StateInfo*> path{reference};
    EXPECT_EQ(nullptr, reference->GetNextEvent(1, 0xFFFFFFFF, &path));
    // A request that fails must not leave anything behind on the caller's path.
    EXPECT_EQ(1u, path.size());
    EXPECT_EQ(nullptr, reference->GetNextEvents(1, 0xFFFFFFFF, path));
    EXPECT_TRUE(reference->HasId());
    EXPECT_EQ("r", reference->GetId());
    EXPECT_EQ("NoID", RunNode(span, 1)->GetId());
    gSoapToStateInfo* second = span->__ActivationBaseType_sequence[1].union_ActivationBaseType.ns2__ListRef;
    gSoapToStateInfo* third = span->__ActivationBaseType_sequence[2].union_ActivationBaseType.ns2__ListRef;
    // The second reference has no eid but the same lid, so it is the same reference with other
    // attributes. The third names another list and only its kind agrees.
    EXPECT_EQ(2, reference->MatchID(second));
    EXPECT_FALSE(reference->AttributesMatch(second));
    EXPECT_EQ(1, reference->MatchID(third));
    // The empty sequence: nothing for the whole activation.
    EXPECT_EQ(nullptr, Ask(TopNode(doc.Root(), 0), 1));
}

// Events are held longer than the tree and the document they came from. They must notice the loss
// and answer without touching the freed nodes.
TEST(Teardown, EventsOutliveTheTreeInEveryOrder)
{
    std::unique_ptr<Event> stop, play;
    {
        // The declaration order is part of the test: locals are destroyed in reverse, so the
        // schedule goes before the document whose elements its nodes use.
        ReadSchedule doc(InSpan("<ns2:StopFile fid=\"1\" ufn=\"a\"/><ns2:PlayFile fid=\"2\" ufn=\"b\"/>"));
        TreeSchedule schedule;
        schedule.Load(doc.Root(), kNow);
        // Without this flag the play file would give no event and the second request would come
        // back empty.
        schedule.allPlayFilesVerified = 1;
        StateInfo* span = TopNode(doc.Root(), 0);
        // Mask 2 picks the stop file and mask 1 the play file, each with a request number of its
        // own.
        stop = Ask(span, 1, 2);
        play = Ask(span, 2, 1);
        ASSERT_TRUE(stop && play);
        EXPECT_TRUE(play->IsValid());
    }  // the schedule state takes the tree down, then the document goes
    EXPECT_FALSE(stop->IsValid());
    EXPECT_FALSE(play->IsValid());
    tm now = kNow;
    // Advancing normally walks up through the parents; with the source gone it must simply do
    // nothing.
    play->Advance();
    EXPECT_FALSE(play->IsActive(&now));
}

namespace {

// A schedule state that owns the document it reads, as a loaded schedule
// state does.
class OwningSchedule : public CommonSchedule::ScheduleState
{
public:
    OwningSchedule() : ScheduleState(false) {}
    // Parses the text with gSOAP into the members that the schedule state itself releases, and
    // binds the document only after a complete read. On failure it returns false, with the context
    // and the document already stored in those members.
    bool Read(const std::string& text)
    {
        m_stream.str(text);
        soapContext = soap_cs_new();
        document = new ns2__ScheduleType();
        ktwb_finish_init(soapContext);
        soapContext->imode |= SOAP_XML_STRICT;
        // The context keeps this pointer after the function returns, which is why the stream is a
        // member and not a local.
        soapContext->is = &m_stream;
        if (soap_cs_begin_recv(soapContext) != SOAP_OK)
            return false;
        // The members get their default values first, since reading fills in only what the text
        // contains.
        document->soap_cs_default(soapContext);
        document->soap_cs_get(soapContext, "ns2:Schedule", "ns2:ScheduleType");
        // The result of the read is not looked at; the context's error field tells whether it
        // worked.
        if (soapContext->error != SOAP_OK)
            return false;
        soap_cs_end_recv(soapContext);
        BindDocument(document);
        return true;
    }

private:
    std::istringstream m_stream;
};

} // namespace

// Runs the same teardown without and with an interrupt state. The tree is assembled by hand, and a
// single delete has to release all of it while one event is still held.
TEST(Teardown, TheScheduleStateReleasesTreeDocumentContextAndInterruptState)
{
    for (bool withInterrupt : {false, true}) {
        std::unique_ptr<Event> survivor;
        OwningSchedule* state = new OwningSchedule();
        // The exclusive sits in the default child of a play file, so the teardown also has to pass
        // through a scope below a leaf of the rotation.
        ASSERT_TRUE(state->Read(Schedule("<ns2:TimeSpan><ns2:Blank/><ns2:PlayFile fid=\"1\" ufn=\"a\" dur=\"PT1S\""
                                         " edt=\"2030-07-01T00:00:00\"><ns2:Default><ns2:Frequency excl=\"true\"/>"
                                         "</ns2:Default></ns2:PlayFile></ns2:TimeSpan><ns2:Default><ns2:Output/>"
                                         "</ns2:Default>")));
        tm now = kNow;
        // The clock is set before the nodes are built because a span is evaluated when it
        // registers; otherwise it might not be active for the request below.
        state->timeNotifier->UpdateTime(&now);
        const __ns2__union_ScheduleType_& item = state->document->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[0];
        // The tag 4 goes with the time span member of the union.
        StateInfo* span = ActivationState::CreateChildNode(4, item.union_ScheduleType_.ns2__TimeSpan, state);
        span->parents.push_back(state);
        // The default child is not part of the run, so its node is made directly and its children
        // are built by an explicit call.
        DefaultActivationState* fallback = new DefaultActivationState(state->document->ns2__Default);
        fallback->InitializeChildren(state);
        fallback->parents.push_back(state);
        // Mask 128 selects the blank, the first child of the span.
        survivor = Ask(span, 1, 128);
        ASSERT_TRUE(survivor);
        if (withInterrupt)
            state->interruptSchedule = new CommonSchedule::ScheduleState(true);
        delete state;
        // The event outlives the state, and asking it must not reach the deleted blank.
        EXPECT_FALSE(survivor->IsValid());
    }
}

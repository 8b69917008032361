// Advertising time blocks and the schedule-wide passes, on trees that the
// schedule state builds: slots in turn and the commit after a play, the
// slot duration, identity and merges; the traversal order, the time range,
// exclusive registration and the index reset; whole documents built,
// merged and taken down.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "gsoapgenerated/soapStub.h"
#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/ListState.h"
#include "schedule/PlayFileState.h"
#include "schedule/SlotState.h"
#include "schedule/SubSlotState.h"
#include "schedule/TimeRange.h"
#include "tests/schedule/StateTree.h"

using EventWrappers::Event;
using EventWrappers::Events;

namespace {

// Noon on 1 June 2030. Loaded starts its tree at this moment unless a test passes another, and
// TimeRangeRows and the 11:00 to 13:00 window below count from the same noon, so moving it moves
// their expected values.
const tm kNow = MakeTm(2030, 6, 1, 12, 0, 0);

// File id and name both come from the one number, so File(5) has fid 5 and ufn "f5". Using the
// same number in two documents therefore gives a merge the same play file on both sides.
std::string File(int fid)
{
    return "<ns2:PlayFile fid=\"" + std::to_string(fid) + "\" ufn=\"f" + std::to_string(fid) + "\"/>";
}

// A slot whose single sub-slot holds `content`; an empty content makes a
// slot without sub-slots.
std::string SlotWith(const std::string& sid, const std::string& content)
{
    // This is a slot with no sub-slot at all, which can never give an event. It differs from a
    // sub-slot that holds something of the wrong kind, such as a blank.
    if (content.empty())
        return "<ns2:Slot sid=\"" + sid + "\" exp=\"10\"/>";
    // The sub-slot's sid is the slot's with an "x" added, so "s0" holds "s0x" and ids stay
    // distinct between the slots of one block.
    return "<ns2:Slot sid=\"" + sid + "\" exp=\"10\"><ns2:SubSlot sid=\"" + sid + "x\" exp=\"10\">" + content +
           "</ns2:SubSlot></ns2:Slot>";
}

// The slot duration is fixed at 15 seconds, and the duration tests below rely on the resulting
// 15000 ms. The attributes are pasted in as they stand, so the caller writes them with their
// quotes.
std::string Block(const std::string& attrs, const std::string& slots)
{
    return "<ns2:AdTimeBlock msd=\"PT15S\" " + attrs + ">" + slots + "</ns2:AdTimeBlock>";
}

AdTimeBlockActivationState* BlockOf(ns2__ScheduleType* root, size_t n = 0)
{
    // The union member is read without a check, so the root must hold advertising blocks and `n`
    // must be below their number. A block element whose node has another type, or none, comes back
    // as null.
    return dynamic_cast<AdTimeBlockActivationState*>((*root->union_ScheduleType.ns2__AdTimeBlock)[n]->GetStateInfo());
}

// Turns a result into text that one comparison can check: "1,5,6" for three play files, "-" for a
// null result and "?" where an entry is no play-file event. The caller keeps ownership of the
// events.
std::string Files(Events* events)
{
    if (events == nullptr)
        return "-";
    std::string text;
    for (int k = 0; k < events->GetSize(); ++k) {
        auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(events->GetEvent(k));
        text += (k ? "," : "") + (play != nullptr ? std::to_string(play->GetFileId()) : std::string("?"));
    }
    return text;
}

// Parses a document and builds its state tree. Declaring `doc` before `schedule` matters: members
// are destroyed in reverse order, so the elements outlive the tree whose nodes point to them.
struct Loaded
{
    explicit Loaded(const std::string& text, tm now = kNow) : doc(text)
    {
        // An EXPECT, since a gtest ASSERT contains a return that a constructor does not allow.
        // Load therefore still runs after a parse error has been reported.
        EXPECT_EQ(0, doc.Status()) << text;
        // Play files give no event until they count as verified. This schedule-wide flag spares
        // the tests from marking each one.
        schedule.allPlayFilesVerified = 1;
        schedule.Load(doc.Root(), now);
    }
    ~Loaded() { schedule.Release(); }

    ReadSchedule doc;
    TreeSchedule schedule;
};

} // namespace

// The arguments of GetNextEvents are the number wanted, a mask of event kinds (1 is play files)
// and a request number. Calls that share a request number continue from each other; nothing is
// committed until an event is advanced.
TEST(AdTimeBlock, SlotsInTurnWithinAndAcrossRequests)
{
    Loaded t(Schedule(Block("atbid=\"b\"", SlotWith("s0", File(1)) + SlotWith("s1", File(2)) + SlotWith("s2", File(3)))));
    AdTimeBlockActivationState* block = BlockOf(t.doc.Root());
    ASSERT_TRUE(block->IsActive());
    std::unique_ptr<Events> a(block->GetNextEvents(1, 1, 7));
    std::unique_ptr<Events> b(block->GetNextEvents(1, 1, 7));
    // Request 7 has already handed out files 1 and 2. A new number starts again at the committed
    // index, still 0 because no event was advanced, so file 1 comes back.
    std::unique_ptr<Events> c(block->GetNextEvents(1, 1, 8));
    EXPECT_EQ("1", Files(a.get()));
    EXPECT_EQ("2", Files(b.get()));
    EXPECT_EQ("1", Files(c.get()));
    EXPECT_EQ(0, block->storedChildIndex);
    EXPECT_EQ(nullptr, block->GetNextEvents(0, 1, 9));

    Loaded two(Schedule(Block("atbid=\"b\"", SlotWith("s0", File(1)) + SlotWith("s1", File(2)))));
    // Five wanted from two slots makes the turn wrap within one call: slots 0, 1, 0, 1, 0.
    std::unique_ptr<Events> five(BlockOf(two.doc.Root())->GetNextEvents(5, 1, 3));
    EXPECT_EQ("1,2,1,2,1", Files(five.get()));
}

TEST(AdTimeBlock, ASlotsSequenceIsTakenOnlyAsFarAsWanted)
{
    // Slot 1 leads to a list that can give three files in one turn (epr 3).
    Loaded t(Schedule(Block("atbid=\"b\"", SlotWith("s0", File(1)) + SlotWith("s1", "<ns2:ListRef lid=\"L\"/>")) +
                      "<ns2:Lists><ns2:List lid=\"L\" epr=\"3\">" + File(5) + File(6) + File(7) +
                      "</ns2:List></ns2:Lists>"));
    // Three are wanted and slot 0 supplies one, so two places remain: the list's run of 5, 6, 7 is
    // cut after 6.
    std::unique_ptr<Events> events(BlockOf(t.doc.Root())->GetNextEvents(3, 1, 4));
    EXPECT_EQ("1,5,6", Files(events.get()));
}

// The search for an event must end when no slot can give one, and it must leave both the working
// and the stored index in range.
TEST(AdTimeBlock, NothingToGive)
{
    Loaded t(Schedule(Block("atbid=\"b\"", SlotWith("s0", "") + SlotWith("s1", ""))));
    AdTimeBlockActivationState* block = BlockOf(t.doc.Root());
    EXPECT_EQ(nullptr, block->GetNextEvents(2, 0xFFFFFFFF, 5));
    EXPECT_EQ(0, block->workingChildIndex);
    // Committing with no slot able to give must end as well, with the index at 0.
    block->Advance();
    EXPECT_EQ(0, block->storedChildIndex);
    // A slot whose turns give nothing for the kinds asked: one pass, null.
    Loaded blank(Schedule(Block("atbid=\"b\"", SlotWith("s0", "<ns2:Blank/>"))));
    EXPECT_EQ(nullptr, BlockOf(blank.doc.Root())->GetNextEvents(1, 1, 5));
}

// The commit does not look for the slot that played. It steps from the stored index to the first
// slot that has an event of whatever kind, advances the slots up to that one and stores the index
// after it.
TEST(AdTimeBlock, AdvanceCommitsPastTheFirstSlotWithAnEvent)
{
    // Slot 0 has only a blank: nothing for play files, something for every
    // kind.
    Loaded t(Schedule(Block("atbid=\"b\"", SlotWith("s0", "<ns2:Blank/>") + SlotWith("s1", File(2)))));
    AdTimeBlockActivationState* block = BlockOf(t.doc.Root());
    std::unique_ptr<Events> events(block->GetNextEvents(1, 1, 5));
    ASSERT_EQ("2", Files(events.get()));
    events->GetEvent(0)->Advance();
    // The play came from slot 1, but slot 0's blank counts for the commit. The index therefore
    // moves from 0 to 1 and not past slot 1, which would have wrapped it to 0.
    EXPECT_EQ(1, block->storedChildIndex);

    // Slots 0 and 1 never give anything: all three advance, the index wraps.
    Loaded u(Schedule(Block("atbid=\"b\"", SlotWith("s0", "") + SlotWith("s1", "") + SlotWith("s2", File(3)))));
    block = BlockOf(u.doc.Root());
    events.reset(block->GetNextEvents(1, 1, 5));
    ASSERT_EQ("3", Files(events.get()));
    SlotState* last = dynamic_cast<SlotState*>(block->Slot(2));
    events->GetEvent(0)->Advance();
    EXPECT_EQ(0, block->storedChildIndex);
    // The last slot took part in the commit too: its own position moved from 0 to 1, while the
    // block's index went from 2 on to 3 and wrapped to 0.
    EXPECT_EQ(1, last->committedPosition);

    // A stored index beyond the slots (a merge removed some).
    block->storedChildIndex = 5;
    // With three slots, 5 is no valid index. The request must still find file 3, and the commit
    // must bring the stored index back into range.
    events.reset(block->GetNextEvents(1, 1, 6));
    EXPECT_EQ("3", Files(events.get()));
    block->storedChildIndex = 5;
    block->Advance();
    EXPECT_EQ(0, block->storedChildIndex);
}

TEST(AdTimeBlock, SlotDurationIdentityAndTimeAttributes)
{
    ReadSchedule doc(Schedule(Block("atbid=\"a\"", "") + "<ns2:AdTimeBlock msd=\"30\" atbid=\"\"/>"
                              "<ns2:AdTimeBlock msd=\"PT1M30S\" atbid=\"a\" dow=\"127\"/>"
                              "<ns2:AdTimeBlock msd=\"\" atbid=\"c\" sd=\"2030-01-01\"/>"
                              "<ns2:AdTimeBlock msd=\"99999999999\" atbid=\"d\"/>"));
    ASSERT_EQ(0, doc.Status());
    std::vector<ns2__AdTimeBlockType*>& blocks = *doc.Root()->union_ScheduleType.ns2__AdTimeBlock;
    // These nodes are built straight from the elements, without a schedule. That is enough for the
    // attribute and identity tests, and it is why Dispose gets null at the end.
    std::vector<std::unique_ptr<AdTimeBlockActivationState>> nodes;
    for (ns2__AdTimeBlockType* element : blocks)
        nodes.emplace_back(new AdTimeBlockActivationState(element));
    // "PT15S" gives 15000 ms. A bare number counts as seconds, so "30" gives 30000. "PT1M30S" is
    // 60000 + 30000, an empty text is 0, and a number of seconds too large for 32 bits of
    // milliseconds is clamped.
    EXPECT_EQ(15000, nodes[0]->slotDuration);
    EXPECT_EQ(30000, nodes[1]->slotDuration);
    EXPECT_EQ(90000, nodes[2]->slotDuration);
    EXPECT_EQ(0, nodes[3]->slotDuration);
    EXPECT_EQ(INT32_MAX, nodes[4]->slotDuration);
    // An "atbid" that is present but empty still counts as an id.
    EXPECT_TRUE(nodes[1]->HasId());
    // MatchID answers in three steps: 0 for an element of another type, 1 for the same type with
    // another id, 2 for the same id. MatchBranch is already true at 1, so a block may be paired
    // with one of a different id.
    EXPECT_EQ(1, nodes[0]->MatchID(blocks[3]));
    EXPECT_TRUE(nodes[0]->MatchBranch(blocks[3]));
    EXPECT_EQ(2, nodes[0]->MatchID(blocks[2]));
    EXPECT_EQ(0, nodes[0]->MatchID(doc.Root()));
    EXPECT_FALSE(nodes[0]->MatchBranch(doc.Root()));
    // "dow" absent reads as 127: no difference; "sd" absent and present is one.
    EXPECT_FALSE(nodes[0]->HasTimeAttributesChanged(blocks[2]));
    EXPECT_TRUE(nodes[0]->HasTimeAttributesChanged(blocks[3]));
    EXPECT_FALSE(nodes[0]->AttributesMatch(blocks[2]));  // "msd" differs
    // Each node is disposed before its unique_ptr deletes it.
    for (auto& node : nodes)
        node->Dispose(nullptr);
}

// A merge must carry nodes over by id and not by position, because the nodes hold the rotation
// state. The test compares node addresses to prove that nothing was rebuilt.
TEST(AdTimeBlock, MergeKeepsReorderedSlotsAndRenewsTheSlotDuration)
{
    Loaded t(Schedule(Block("atbid=\"b\"", SlotWith("s0", File(1)) + SlotWith("s1", File(2)))));
    AdTimeBlockActivationState* block = BlockOf(t.doc.Root());
    StateInfo* s0 = block->Slot(0);
    StateInfo* s1 = block->Slot(1);
    ReadSchedule next(Schedule("<ns2:AdTimeBlock msd=\"PT20S\" atbid=\"b\">" + SlotWith("s1", File(2)) +
                               SlotWith("s0", File(1)) + "</ns2:AdTimeBlock>"));
    // The merge moves the existing nodes onto the elements of the new document: "b" keeps its
    // block node, the slot nodes follow the new order s1, s0, and the slot duration is read again
    // from "PT20S".
    MergeDocument(t.schedule, next.Root());
    EXPECT_EQ(block, BlockOf(next.Root()));
    EXPECT_EQ(s1, block->Slot(0));
    EXPECT_EQ(s0, block->Slot(1));
    EXPECT_EQ(20000, block->slotDuration);
    // The tree now hangs on the elements of `next`, which is declared after `t` and so destroyed
    // first. Releasing here takes the tree down while those elements still exist.
    t.schedule.Release();
}

// A lower tp is the stronger one. The block's 5000 beats the play file's default of 10000, so the
// 15 seconds of the slot replace a missing duration and cut one of 20 seconds.
TEST(AdTimeBlock, PlayFileDurationInTheBlock)
{
    struct Row { const char* dur; int64_t duration; };
    const Row rows[] = {{"", 15000}, {" dur=\"PT20S\"", 15000}};
    for (const Row& row : rows) {
        Loaded t(Schedule(Block("atbid=\"b\" tp=\"5000\"",
                                SlotWith("s0", std::string("<ns2:PlayFile fid=\"1\" ufn=\"a\"") + row.dur + "/>"))));
        std::unique_ptr<Events> events(BlockOf(t.doc.Root())->GetNextEvents(1, 1, 3));
        // The conditional turns a null result into a failed count, so the next line does not
        // dereference it.
        ASSERT_EQ(1, events != nullptr ? events->GetSize() : 0);
        auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(events->GetEvent(0));
        EXPECT_EQ(row.duration, play->GetDuration()) << row.dur;
    }
}

TEST(AdTimeBlock, ActivityOfAnEventBelowTheBlock)
{
    Loaded t(Schedule(Block("atbid=\"b\" st=\"11:00:00\" et=\"13:00:00\"", SlotWith("s0", File(1)))));
    std::unique_ptr<Events> events(BlockOf(t.doc.Root())->GetNextEvents(1, 1, 3));
    ASSERT_EQ("1", Files(events.get()));
    Event* event = events->GetEvent(0);
    tm inside = kNow;
    tm outside = MakeTm(2030, 6, 1, 14);
    EXPECT_TRUE(event->IsActive(&inside));
    EXPECT_FALSE(event->IsActive(&outside));
    auto* node = dynamic_cast<EventState*>(event->GetEventState());
    // An empty path is enough here, since each node on the way up has a single parent.
    std::vector<StateInfo*> path;
    // The block's tp (10000) is not below the limit: no time test there.
    EXPECT_TRUE(node->IsActive(&outside, &path, 10000));
    // An ancestor's window is tested when its tp is below the limit. At 10001 the block's 10000 is
    // below it, and 14:00 lies outside 11:00 to 13:00.
    EXPECT_FALSE(node->IsActive(&outside, &path, 10001));
}

TEST(SchedulePasses, SeedingAndTraversalOrder)
{
    // A1 (S1: U1, U2; S2: U3), A2 (S3: U4); sub-slot k ends on day k of
    // July, so the first sub-slot visited seeds the start with its end.
    auto sub = [](int k) {
        return "<ns2:SubSlot sid=\"U" + std::to_string(k) + "\" exp=\"1\" sdt=\"2030-08-0" + std::to_string(k) +
               "T00:00:00\" edt=\"2030-07-0" + std::to_string(k) + "T00:00:00\"/>";
    };
    Loaded t(Schedule("<ns2:AdTimeBlock msd=\"1\" atbid=\"A1\"><ns2:Slot sid=\"S1\" exp=\"1\">" + sub(1) + sub(2) +
                      "</ns2:Slot><ns2:Slot sid=\"S2\" exp=\"1\">" + sub(3) + "</ns2:Slot></ns2:AdTimeBlock>"
                      "<ns2:AdTimeBlock msd=\"1\" atbid=\"A2\"><ns2:Slot sid=\"S3\" exp=\"1\">" + sub(4) +
                      "</ns2:Slot></ns2:AdTimeBlock><ns2:Lists><ns2:List lid=\"L1\"/><ns2:List lid=\"L2\"/></ns2:Lists>"));
    // The second argument decides whether the lists are queued behind the blocks. The queue starts
    // in reverse document order: A2, A1, L2, L1.
    CommonSchedule::ScheduleState::WorkList work = CommonSchedule::ScheduleState::SetupForTraversal(t.doc.Root(), true);
    std::vector<std::string> ids;
    // Taking from the front and pushing children to the front makes the walk depth first with
    // siblings reversed. A1 pushes S1 and then S2, so S2 and its sub-slot U3 are visited before
    // S1, and within S1 U2 comes before U1.
    while (!work.empty()) {
        gSoapToStateInfo* element = work.front();
        work.pop_front();
        ids.push_back(element->GetStateInfo()->GetId());
        if (auto* block = dynamic_cast<ns2__AdTimeBlockType*>(element))
            for (ns2__SlotType* slot : block->ns2__Slot)
                work.push_front(slot);
        if (auto* slot = dynamic_cast<ns2__SlotType*>(element))
            for (ns2__SubSlotType* subSlot : slot->ns2__SubSlot)
                work.push_front(subSlot);
    }
    EXPECT_EQ((std::vector<std::string>{"A2", "S3", "U4", "A1", "S2", "U3", "S1", "U2", "U1", "L2", "L1"}), ids);
    EXPECT_EQ(2u, CommonSchedule::ScheduleState::SetupForTraversal(t.doc.Root(), false).size());
    // Every sub-slot starts after it ends: the start is U4's end, the
    // earliest start being later; the end is the latest end.
    t.schedule.UpdateScheduleTimeRange();
    // The walk meets U4 first, whose end of 4 July seeds the start. The sub-slots start between 1
    // and 4 August, so none lowers it. The latest end is also 4 July, which makes the range a
    // single moment.
    EXPECT_EQ(Seconds(2030, 7, 4), t.schedule.timeRange->GetStart());
    EXPECT_EQ(Seconds(2030, 7, 4), t.schedule.timeRange->GetEnd());
}

TEST(SchedulePasses, TimeRangeRows)
{
    struct Row { const char* subSlots; int32_t start; int32_t end; };
    const int32_t now = Seconds(2030, 6, 1, 12);
    // The two limits are taken from QorDate itself, so the rows for a sub-slot without a start or
    // an end do not repeat its numbers.
    QorDate earliest(false), latest(false);
    earliest.SetMinDate();
    latest.SetMaxDate();
    const Row rows[] = {
        // Dates in the past: the end is now, the start the earliest start.
        {"<ns2:SubSlot sid=\"a\" exp=\"1\" sdt=\"2029-01-01T00:00:00\" edt=\"2029-02-01T00:00:00\"/>"
         "<ns2:SubSlot sid=\"b\" exp=\"1\" sdt=\"2028-01-01T00:00:00\" edt=\"2028-02-01T00:00:00\"/>",
         Seconds(2028, 1, 1), now},
        // No "edt": the latest date; no "sdt": the earliest.
        {"<ns2:SubSlot sid=\"a\" exp=\"1\" sdt=\"2029-01-01T00:00:00\"/>", Seconds(2029, 1, 1), latest.GetTimeTDate()},
        {"<ns2:SubSlot sid=\"a\" exp=\"1\" edt=\"2029-01-01T00:00:00\"/>", earliest.GetTimeTDate(), now},
    };
    for (const Row& row : rows) {
        Loaded t(Schedule("<ns2:AdTimeBlock msd=\"1\" atbid=\"A\"><ns2:Slot sid=\"S\" exp=\"1\">" +
                          std::string(row.subSlots) + "</ns2:Slot></ns2:AdTimeBlock>"));
        t.schedule.UpdateScheduleTimeRange();
        // In the first row the starts are 2029 and 2028, and the earlier one wins. Both ends lie
        // before now, so now becomes the end: the range never ends in the past.
        EXPECT_EQ(row.start, t.schedule.timeRange->GetStart()) << row.subSlots;
        EXPECT_EQ(row.end, t.schedule.timeRange->GetEnd()) << row.subSlots;
    }
    // Without sub-slots the range is begun and ends now.
    Loaded plain(Schedule("<ns2:TimeSpan/>"));
    plain.schedule.UpdateScheduleTimeRange();
    EXPECT_EQ(0, plain.schedule.timeRange->GetStart());
    EXPECT_EQ(now, plain.schedule.timeRange->GetEnd());
}

// Registration collects the exclusive activations that can be offered. The time span inside list L
// is found through its reference, while the default child of a time block is left out although it
// is marked exclusive.
TEST(SchedulePasses, ExclusiveRegistration)
{
    Loaded t(Schedule("<ns2:TimeSpan><ns2:ListRef lid=\"L\"/>"
                      "<ns2:TimeBlock><ns2:Default xsi:type=\"ns2:TimeSpanType\" excl=\"true\" aid=\"hidden\"/>"
                      "</ns2:TimeBlock></ns2:TimeSpan>"
                      "<ns2:Lists><ns2:List lid=\"L\"><ns2:TimeSpan aid=\"inList\" excl=\"true\"/></ns2:List></ns2:Lists>"));
    std::vector<std::string> ids;
    for (ActivationState* node : t.schedule.exclusiveActivations)
        ids.push_back(node->GetId());
    EXPECT_EQ(std::vector<std::string>{"inList"}, ids);
    // With true the set is only emptied; with false it is filled again, and the single entry shows
    // that repeating this adds no duplicate.
    t.schedule.RegisterExclusiveActivations(true);
    EXPECT_TRUE(t.schedule.exclusiveActivations.empty());
    t.schedule.RegisterExclusiveActivations(false);
    EXPECT_EQ(1u, t.schedule.exclusiveActivations.size());

    // An exclusive sub-slot is offered like any activation; it reaches the
    // schedule state through its slot and block.
    Loaded ads(Schedule(Block("atbid=\"b\"", "<ns2:Slot sid=\"s\" exp=\"10\"><ns2:SubSlot sid=\"x\" exp=\"10\" "
                                             "excl=\"true\" aid=\"sub\"/></ns2:Slot>")));
    ASSERT_EQ(1u, ads.schedule.exclusiveActivations.size());
    // The qualified call bypasses virtual dispatch and reads the activation's own id, the "aid"
    // value "sub", where the sub-slot also carries the sid "x".
    EXPECT_EQ("sub", (*ads.schedule.exclusiveActivations.begin())->ActivationState::GetId());
}

// The state is disturbed by hand first, so that each later check can tell a reset from a value
// that was never touched.
TEST(SchedulePasses, ResetWhenABlockBecomesActive)
{
    // A1 opens at 13:00, A2 only in the evening; list L and the sub-slots'
    // rotations have moved by then.
    const std::string slots = "<ns2:Slot sid=\"s\" exp=\"100\"><ns2:SubSlot sid=\"x\" exp=\"53\">" + File(1) +
                              File(2) + "</ns2:SubSlot><ns2:SubSlot sid=\"y\" exp=\"47\">" + File(3) +
                              "</ns2:SubSlot></ns2:Slot>";
    Loaded t(Schedule("<ns2:AdTimeBlock msd=\"1\" atbid=\"A1\" st=\"13:00:00\" et=\"14:00:00\">" + slots +
                          "</ns2:AdTimeBlock><ns2:AdTimeBlock msd=\"1\" atbid=\"A2\" st=\"20:00:00\" et=\"21:00:00\">" +
                          slots + "</ns2:AdTimeBlock><ns2:Lists><ns2:List lid=\"L\">" + File(9) + File(8) +
                          "</ns2:List></ns2:Lists>"),
             MakeTm(2030, 6, 1, 12));
    AdTimeBlockActivationState* a1 = BlockOf(t.doc.Root(), 0);
    AdTimeBlockActivationState* a2 = BlockOf(t.doc.Root(), 1);
    ASSERT_FALSE(a1->IsActive());
    ListState* list = t.schedule.GetList("L");
    list->committedPosition = 1;
    a1->storedChildIndex = 1;
    a2->storedChildIndex = 1;
    SlotState* s1 = a1->Slot(0);
    SlotState* s2 = a2->Slot(0);
    // Three commits per slot move the distribution counters of the sub-slots away from their
    // starting values.
    for (SlotState* slot : {s1, s2})
        for (int k = 0; k < 3; ++k)
            slot->Advance();
    SubSlotState* a2x = dynamic_cast<SubSlotState*>(s2->subSlots[0]);
    a2x->storedChildIndex = 1;
    // The mark is remembered as it stands after those commits, to show later that the opening of
    // A1 leaves it alone.
    const int32_t a2Mark = a2x->distributionMark;

    // Becoming active resets the lists, every activation (A2's sub-slots
    // too), A1's slots and counters; A2's slots and counters stay.
    EXPECT_TRUE(t.schedule.UpdateTime(MakeTm(2030, 6, 1, 13, 30)));
    ASSERT_TRUE(a1->IsActive());
    EXPECT_EQ(0, list->committedPosition);
    EXPECT_EQ(0, a1->storedChildIndex);
    // The mark is back at its starting value, here ten times the sub-slot's exp: 53 gives 530.
    EXPECT_EQ(530, dynamic_cast<SubSlotState*>(s1->subSlots[0])->distributionMark);
    EXPECT_EQ(1, a2->storedChildIndex);
    EXPECT_EQ(a2Mark, a2x->distributionMark);
    // The two parts of A2's sub-slot differ: its own rotation through files 1 and 2 is reset like
    // that of other activations, but its share counter belongs to the slot of a block that did not
    // open.
    EXPECT_EQ(0, a2x->storedChildIndex);

    // Becoming inactive changes nothing.
    list->committedPosition = 1;
    // The result is true because A1 closed. The list position set just before stays at 1, so a
    // closing block triggers no reset.
    EXPECT_TRUE(t.schedule.UpdateTime(MakeTm(2030, 6, 1, 14, 30)));
    EXPECT_FALSE(a1->IsActive());
    EXPECT_EQ(1, list->committedPosition);
}

namespace {

// Binary mode keeps the bytes as they are on disk. A name that cannot be opened gives an empty
// string and no error here.
std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Asks every top-level node for events for a while, playing what comes.
void Exercise(TreeSchedule& schedule, ns2__ScheduleType* root, int rounds)
{
    // Request numbers must differ between requests, or a call would continue the one before it.
    // With six rounds the blocks use 100 to 600 plus their index and the activations 1000 to 6000,
    // so the two groups do not meet.
    for (int q = 1; q <= rounds; ++q) {
        // The union holds the block list only under tag 1; with another tag the pointer read below
        // would belong to another member.
        if (root->__union_ScheduleType == 1) {
            for (size_t b = 0; b < root->union_ScheduleType.ns2__AdTimeBlock->size(); ++b) {
                if (auto* block = BlockOf(root, b)) {
                    std::unique_ptr<Events> events(block->GetNextEvents(2, 0xFFFFFFFF, 100 * q + int(b)));
                    if (events != nullptr && events->GetSize() > 0 && events->GetEvent(0) != nullptr)
                        events->GetEvent(0)->Advance();
                }
            }
        }
        // Each activation is asked with a fresh, empty path, which the request can fill and the
        // event then carries into Advance.
        schedule.ForEachActivation([&](ActivationState* node) {
            std::vector<StateInfo*> path;
            std::unique_ptr<Event> event(node->GetNextEvent(1000 * q, 0xFFFFFFFF, &path));
            if (event)
                event->Advance();
        });
    }
}

} // namespace

// Runs whole documents through load, play, merge, play and release. Apart from the parse and
// sub-slot checks it compares nothing: its worth lies in the nodes being used, moved and deleted
// in many combinations, best under a memory checker.
TEST(WholeDocuments, BuildMergeAndTearDown)
{
    const std::string ads =
        Block("atbid=\"b\"", "<ns2:Slot sid=\"s1\" exp=\"100\"><ns2:SubSlot sid=\"x\" exp=\"31\">" + File(1) +
                                 "</ns2:SubSlot><ns2:SubSlot sid=\"y\" exp=\"19\"><ns2:ListRef lid=\"L\"/></ns2:SubSlot>"
                                 "<ns2:SubSlot sid=\"z\" exp=\"10\">" + File(3) + "</ns2:SubSlot></ns2:Slot>" +
                                 SlotWith("s2", File(4))) +
        "<ns2:Lists><ns2:List lid=\"L\" epr=\"2\">" + File(5) + File(6) + "</ns2:List></ns2:Lists>";
    // The slots reordered, the sub-slot last picked removed, the list the
    // removed sub-slot referenced dropped.
    const std::string adsNext =
        Block("atbid=\"b\"", SlotWith("s2", File(4)) + "<ns2:Slot sid=\"s1\" exp=\"100\"><ns2:SubSlot sid=\"z\" "
                                                       "exp=\"10\">" + File(3) + "</ns2:SubSlot></ns2:Slot>");
    const std::string lists = "<ns2:TimeSpan aid=\"t\"><ns2:ListRef lid=\"A\"/><ns2:ListRef lid=\"B\"/></ns2:TimeSpan>"
                              "<ns2:Lists><ns2:List lid=\"A\" epr=\"3\">" + File(1) + "<ns2:ListRef lid=\"B\"/>"
                              "</ns2:List><ns2:List lid=\"B\">" + File(2) + File(3) + "</ns2:List></ns2:Lists>"
                              "<ns2:Default>" + File(9) + "</ns2:Default>";
    // List B is dropped while A still refers to it, so after the merge that reference leads
    // nowhere and the requests that follow must cope with it.
    const std::string listsNext = "<ns2:TimeSpan aid=\"t\"><ns2:ListRef lid=\"A\"/></ns2:TimeSpan>"
                                  "<ns2:Lists><ns2:List lid=\"A\" epr=\"2\">" + File(1) + "<ns2:ListRef lid=\"B\"/>"
                                  "</ns2:List></ns2:Lists>";
    struct Pair { std::string first; std::string second; };
    // The third pair replaces a document of blocks by one of time spans, so no top-level node
    // finds a partner of its own type.
    std::vector<Pair> pairs{{Schedule(ads), Schedule(adsNext)}, {Schedule(lists), Schedule(listsNext)},
                            {Schedule(adsNext), Schedule(lists)}};
    for (const char* name : {"schedule_ad.xml", "schedule_list.xml", "schedule_xsitype.xml"}) {
        const std::string text = ReadFile(std::string(R7_SCHEDULE_TEST_DIR) + "/../gsoapreaders/corpus/" + name);
        // Merging a document with an equal one should pair the nodes throughout; merging it with
        // the block document forces most of the tree to be replaced.
        pairs.push_back({text, text});
        pairs.push_back({text, Schedule(ads)});
    }
    for (const Pair& pair : pairs) {
        ReadSchedule first(pair.first);
        ReadSchedule second(pair.second);
        ASSERT_EQ(0, first.Status());
        ASSERT_EQ(0, second.Status());
        // Declared after both documents, so it is destroyed before them: its nodes point into
        // `first` until the merge and into `second` afterwards.
        TreeSchedule schedule;
        schedule.allPlayFilesVerified = 1;
        schedule.Load(first.Root(), kNow);
        Exercise(schedule, first.Root(), 6);
        if (first.Root()->__union_ScheduleType == 1)
            if (SlotState* slot = BlockOf(first.Root())->Slot(0)) {
                ASSERT_FALSE(slot->subSlots.empty());
            }
        MergeDocument(schedule, second.Root());
        Exercise(schedule, second.Root(), 6);
        schedule.Release();
    }
}

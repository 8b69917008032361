// Lists built from documents by the schedule state: their "epr" blocks,
// the commit climb through them, references from one and two places,
// merges, disposal, and lists that reach themselves or ask for huge blocks.
#include <gtest/gtest.h>

#include <memory>

#include "gsoapgenerated/soapStub.h"
#include "schedule/EventState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/ListRefState.h"
#include "schedule/ListState.h"
#include "schedule/TimeSpanActivationState.h"
#include "tests/schedule/StateTree.h"

using EventWrappers::Event;
using EventWrappers::Events;

namespace {

const tm kNow = MakeTm(2030, 6, 1, 12, 0, 0);

std::string Files(int first, int last)
{
    std::string text;
    for (int k = first; k <= last; ++k)
        text += "<ns2:PlayFile fid=\"" + std::to_string(k) + "\" ufn=\"f" + std::to_string(k) + "\"/>";
    return text;
}

// A schedule whose top-level span plays list "L" through a reference.
std::string ListDocument(const std::string& listAttrs, const std::string& entries, const std::string& top = "")
{
    // The reference stands before the definition of the list, and top adds entries after the
    // reference in the same span.
    return Schedule("<ns2:TimeSpan aid=\"top\"><ns2:ListRef lid=\"L\"/>" + top + "</ns2:TimeSpan><ns2:Lists>"
                    "<ns2:List lid=\"L\" " + listAttrs + ">" + entries + "</ns2:List></ns2:Lists>");
}

// "1,2,3" for a block, "4" for a single play file, "-" for none.
std::string Describe(Event* event)
{
    if (event == nullptr)
        return "-";
    // Wrapper type 0 marks a block, and only then is the cast to Events valid. Nested blocks are
    // joined with commas as well, so a block holding 1 and a block of 2 and 3 reads "1,2,3" and
    // the nesting does not show.
    if (event->GetWrapperType() == 0) {
        Events* block = static_cast<Events*>(event);
        std::string text;
        for (int k = 0; k < block->GetSize(); ++k)
            text += (k ? "," : "") + Describe(block->GetEvent(k));
        return text;
    }
    auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(event);
    return play != nullptr ? std::to_string(play->GetFileId()) : "?";
}

// Keeps a parsed document together with the schedule state built from it. The destructor releases
// the tree while doc still exists, and doc is declared before schedule so that it is also
// destroyed after it.
struct Loaded
{
    explicit Loaded(const std::string& text) : doc(text)
    {
        EXPECT_EQ(0, doc.Status()) << text;
        schedule.allPlayFilesVerified = 1;
        schedule.Load(doc.Root(), kNow);
    }
    ~Loaded() { schedule.Release(); }

    ListState* List(const std::string& id = "L") { return schedule.GetList(id); }
    StateInfo* Top(int n = 0) { return TopNode(doc.Root(), n); }

    // The query number separates passes: asking again with the same number goes on behind the last
    // answer, while a new number starts from the committed position. The caller owns the event,
    // and playing it takes a call of its Advance. Without a node the question goes to the first
    // top-level element of the document loaded at the start.
    std::unique_ptr<Event> Ask(int query, StateInfo* node = nullptr, unsigned long mask = 0xFFFFFFFF)
    {
        std::vector<StateInfo*> path;
        return std::unique_ptr<Event>((node != nullptr ? node : Top())->GetNextEvent(query, mask, &path));
    }

    ReadSchedule doc;
    TreeSchedule schedule;
};

// Plays the first event of an answer (a block's first, or the event).
void PlayFirst(Event* event)
{
    ASSERT_NE(nullptr, event);
    // One event of a block is advanced and no more, so whatever follows it in the block stays open
    // for the next question.
    if (event->GetWrapperType() == 0)
        static_cast<Events*>(event)->GetEvent(0)->Advance();
    else
        event->Advance();
}

} // namespace

TEST(ListPlayOrder, CountModeBlockStepByStep)
{
    Loaded t(ListDocument("epr=\"3\"", Files(1, 5)));
    ListState* list = t.List();
    ASSERT_NE(nullptr, list);
    // committed is the index of the entry to play next and remaining the number of entries still
    // due in the block under way, both read after the first event of the answer has been played.
    struct Step { const char* answer; int32_t committed; int32_t remaining; };
    // A new block goes on where the last one ended: three plays reach index 3, and the next block
    // of three takes files 4 and 5 and wraps round to 1. Playing 4 leaves index 4 and two entries
    // to go.
    const Step steps[] = {
        {"1,2,3", 1, 2}, {"2,3", 2, 1}, {"3", 3, 0}, {"4,5,1", 4, 2},
    };
    int query = 1;
    for (const Step& step : steps) {
        std::unique_ptr<Event> answer = t.Ask(query++);
        EXPECT_EQ(step.answer, Describe(answer.get()));
        PlayFirst(answer.get());
        EXPECT_EQ(step.committed, list->committedPosition) << step.answer;
        EXPECT_EQ(step.remaining, list->blockRemaining) << step.answer;
    }
    EXPECT_EQ(3, list->blockSize);
}

TEST(ListPlayOrder, AllModeCycles)
{
    // "epr" absent: E1, E2, E3 as one block; E3 alone once two are played;
    // then the cycle starts again.
    Loaded t(ListDocument("", Files(1, 3)));
    const char* answers[] = {"1,2,3", "2,3", "3", "1,2,3"};
    int query = 1;
    for (const char* expected : answers) {
        std::unique_ptr<Event> answer = t.Ask(query++);
        EXPECT_EQ(expected, Describe(answer.get()));
        PlayFirst(answer.get());
    }
    EXPECT_EQ(1, t.List()->committedPosition);
}

TEST(ListPlayOrder, AllModePassesOverAnEntryWithoutEvents)
{
    const std::string never = "<ns2:TimeSpan edt=\"2020-01-01T00:00:00\">" + Files(2, 2) + "</ns2:TimeSpan>";
    Loaded t(ListDocument("", Files(1, 1) + never + Files(3, 3)));
    ListState* list = t.List();
    std::unique_ptr<Event> first = t.Ask(1);
    EXPECT_EQ("1,3", Describe(first.get()));
    EXPECT_EQ(2, list->blockSize);
    PlayFirst(first.get());
    EXPECT_EQ(1, list->blockRemaining);
    std::unique_ptr<Event> second = t.Ask(2);
    EXPECT_EQ("3", Describe(second.get()));
    PlayFirst(second.get());
    EXPECT_EQ(0, list->committedPosition);
    EXPECT_EQ("1,3", Describe(t.Ask(3).get()));
}

TEST(ListPlayOrder, AllModeHoldsOnForAnEntryThatWakesUp)
{
    // E3 starts half a minute later, E4 never plays.
    const std::string later = "<ns2:TimeSpan sdt=\"2030-06-01T12:00:30\">" + Files(3, 3) + "</ns2:TimeSpan>";
    const std::string never = "<ns2:TimeSpan edt=\"2020-01-01T00:00:00\">" + Files(4, 4) + "</ns2:TimeSpan>";
    {
        // Neither wakes: the look-ahead reaches the end and starts again.
        Loaded t(ListDocument("", Files(1, 2) + later + never));
        ListState* list = t.List();
        std::unique_ptr<Event> block = t.Ask(1);
        EXPECT_EQ("1,2", Describe(block.get()));
        PlayFirst(block.get());
        // The second event is taken from the block already in hand, with no new question in
        // between, so its commit alone decides how the list goes on.
        static_cast<Events*>(block.get())->GetEvent(1)->Advance();
        // Neither E3 nor E4 has an event at 12:00:00, so the commit of E2 runs to the end, returns
        // to index 0 and closes the block.
        EXPECT_EQ(0, list->committedPosition);
        EXPECT_EQ(0, list->blockRemaining);
        EXPECT_EQ(0, list->blockSize);
    }
    // E3 awake by the end of the block: the list holds on for it.
    Loaded t(ListDocument("", Files(1, 2) + later + never));
    ListState* list = t.List();
    std::unique_ptr<Event> block = t.Ask(1);
    PlayFirst(block.get());
    // Time has to pass 12:00:30 before E2 is advanced, because the look for further entries
    // happens in that commit. Done afterwards, E3 would still be asleep and the list would have
    // started again, as in the case above.
    t.schedule.UpdateTime(MakeTm(2030, 6, 1, 12, 1, 0));
    static_cast<Events*>(block.get())->GetEvent(1)->Advance();
    // E3 joins the block under way: its size grows from 2 to 3, one entry is left, and index 2
    // points at E3.
    EXPECT_EQ(1, list->blockRemaining);
    EXPECT_EQ(3, list->blockSize);
    EXPECT_EQ(2, list->committedPosition);
    EXPECT_EQ("3", Describe(t.Ask(2).get()));
}

TEST(ListPlayOrder, EprRows)
{
    struct Row { const char* epr; int entries; const char* plain; const char* withDefault; };
    // A block longer than the list repeats it: 5 over two entries gives 1,2,1,2,1. A leading
    // number is enough, so "2 words" and " +2" count as 2. Zero, a negative number, empty text and
    // plain words, "All" included, give no block, and the default with file 9 plays if there is
    // one.
    const Row rows[] = {
        {"epr=\"1\"", 3, "1", "1"},
        {"epr=\"5\"", 2, "1,2,1,2,1", "1,2,1,2,1"},
        {"epr=\"0\"", 2, "-", "9"},
        {"epr=\"-3\"", 2, "-", "9"},
        {"epr=\"\"", 2, "-", "9"},
        {"epr=\"abc\"", 2, "-", "9"},
        {"epr=\"All\"", 2, "-", "9"},
        {"epr=\"2 words\"", 3, "1,2", "1,2"},
        {"epr=\" +2\"", 3, "1,2", "1,2"},
    };
    for (const Row& row : rows) {
        for (bool fallback : {false, true}) {
            const std::string entries =
                Files(1, row.entries) + (fallback ? "<ns2:Default>" + Files(9, 9) + "</ns2:Default>" : "");
            Loaded t(ListDocument(row.epr, entries));
            EXPECT_EQ(fallback ? row.withDefault : row.plain, Describe(t.Ask(1).get())) << row.epr << fallback;
        }
    }
}

TEST(ListPlayOrder, OneByOneAndContinuationWithinAPass)
{
    Loaded t(ListDocument("epr=\"1\"", Files(1, 3)));
    ListState* list = t.List();
    // Two questions with number 5 belong to one pass and move on from 1 to 2. Nothing was played,
    // so number 6 starts at 1 again.
    EXPECT_EQ("1", Describe(t.Ask(5).get()));
    EXPECT_EQ("2", Describe(t.Ask(5).get()));
    EXPECT_EQ("1", Describe(t.Ask(6).get()));
    for (int k = 0; k < 3; ++k) {
        std::unique_ptr<Event> answer = t.Ask(10 + k);
        EXPECT_EQ(std::to_string(k + 1), Describe(answer.get()));
        PlayFirst(answer.get());
        EXPECT_EQ((k + 1) % 3, list->committedPosition);
        EXPECT_EQ(0, list->blockRemaining);
    }
}

TEST(ListPlayOrder, EprChangeInTheMiddleOfABlock)
{
    Loaded t(ListDocument("epr=\"3\"", Files(1, 5)));
    std::unique_ptr<Event> block = t.Ask(1);
    PlayFirst(block.get());
    ReadSchedule next(ListDocument("epr=\"2\"", Files(1, 5)));
    MergeDocument(t.schedule, next.Root());
    ListState* list = t.List();
    EXPECT_TRUE(list->eprChanged);
    // The block under way is finished first, then two from the first entry.
    StateInfo* top = TopNode(next.Root(), 0);
    std::unique_ptr<Event> rest = t.Ask(2, top);
    EXPECT_EQ("2,3", Describe(rest.get()));
    PlayFirst(rest.get());
    std::unique_ptr<Event> last = t.Ask(3, top);
    EXPECT_EQ("3", Describe(last.get()));
    PlayFirst(last.get());
    // The end of the old block applies the change: the index goes back to 0 instead of on to 3,
    // the flag is cleared, and the next block holds two entries.
    EXPECT_EQ(0, list->committedPosition);
    EXPECT_FALSE(list->eprChanged);
    EXPECT_EQ("1,2", Describe(t.Ask(4, top).get()));
    // next is destroyed before t, so the tree is released here while the merged document still
    // exists. The destructor of Loaded calls Release once more.
    t.schedule.Release();
}

TEST(ListPlayOrder, AebInTheCommitClimb)
{
    // The span above the list rotates between the list and file 7.
    for (bool aeb : {false, true}) {
        Loaded t(Schedule("<ns2:TimeSpan aid=\"top\"><ns2:ListRef lid=\"L\"/>" + Files(7, 7) +
                          "</ns2:TimeSpan><ns2:TimeSpan aid=\"other\">" + Files(8, 8) +
                          "</ns2:TimeSpan><ns2:Lists><ns2:List lid=\"L\" epr=\"3\" aeb=\"" +
                          (aeb ? "true" : "false") + "\">" + Files(1, 3) + "</ns2:List></ns2:Lists>"));
        auto* span = dynamic_cast<ActivationState*>(t.Top());
        std::unique_ptr<Event> block = t.Ask(1);
        ASSERT_EQ("1,2,3", Describe(block.get()));
        PlayFirst(block.get());
        // One of three entries has been played, so the span stays on the list in both cases. With
        // aeb the schedule's own rotation moves on to the second span at once; without it the
        // rotation stays at the first.
        EXPECT_EQ(0, span->storedChildIndex) << aeb;
        EXPECT_EQ(aeb ? 1 : 0, t.schedule.rotationStart) << aeb;
    }
}

TEST(ListReferences, PathsWithOneAndTwoReferences)
{
    // Referenced once: no reference on the path.
    {
        Loaded t(ListDocument("epr=\"1\"", Files(1, 2)));
        std::unique_ptr<Event> event = t.Ask(1);
        ASSERT_NE(nullptr, event);
        EXPECT_TRUE(event->GetStatePath().empty());
    }
    // Referenced from two spans: each event carries the reference it came
    // through, and its commit climbs that way.
    Loaded t(Schedule("<ns2:TimeSpan aid=\"a\"><ns2:ListRef lid=\"L\"/></ns2:TimeSpan>"
                      "<ns2:TimeSpan aid=\"b\">" + Files(8, 8) + "<ns2:ListRef lid=\"L\"/></ns2:TimeSpan>"
                      "<ns2:Lists><ns2:List lid=\"L\" epr=\"1\">" + Files(1, 2) + "</ns2:List></ns2:Lists>"));
    ListState* list = t.List();
    ASSERT_EQ(2u, list->parents.size());
    // list->parents holds the two references in document order, so the event asked for through
    // span "a" carries the first and the one through "b" the second.
    std::unique_ptr<Event> viaA = t.Ask(1, t.Top(0));
    ASSERT_NE(nullptr, viaA);
    ASSERT_EQ(1u, viaA->GetStatePath().size());
    EXPECT_EQ(list->parents[0], viaA->GetStatePath()[0]);
    // The path chooses the way up from the shared list; without it the
    // event's node counts as inactive.
    tm now = kNow;
    std::vector<StateInfo*> chosen = viaA->GetStatePath(), noPath;
    EXPECT_TRUE(viaA->GetEventState()->IsActive(&now, &chosen));
    EXPECT_FALSE(viaA->GetEventState()->IsActive(&now, &noPath));
    auto* b = dynamic_cast<ActivationState*>(t.Top(1));
    // File 8 is child 0 of this span and the reference is child 1, so the index is set by hand to
    // make the list answer next.
    b->storedChildIndex = 1;
    std::unique_ptr<Event> viaB = t.Ask(2, b);
    ASSERT_NE(nullptr, viaB);
    ASSERT_EQ(1u, viaB->GetStatePath().size());
    EXPECT_EQ(list->parents[1], viaB->GetStatePath()[0]);
    viaB->Advance();
    // A block of one is complete after its event, so the commit climbs through the reference into
    // "b" and wraps from the last child to 0.
    EXPECT_EQ(0, b->storedChildIndex);
    // A request that yields nothing leaves the path as it was.
    std::vector<StateInfo*> path;
    std::unique_ptr<Event> none(list->parents[0]->GetNextEvent(3, 2, &path));
    EXPECT_EQ(nullptr, none);
    EXPECT_TRUE(path.empty());
}

TEST(ListReferences, DisposingAListEmptiesItsReferences)
{
    Loaded t(Schedule("<ns2:TimeSpan><ns2:ListRef lid=\"L\"/><ns2:ListRef lid=\"L\"/></ns2:TimeSpan>"
                      "<ns2:Lists><ns2:List lid=\"L\">" + Files(1, 1) + "</ns2:List></ns2:Lists>"));
    ListState* list = t.List();
    auto* first = dynamic_cast<ListRefState*>(list->parents[0]);
    auto* second = dynamic_cast<ListRefState*>(list->parents[1]);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // After these two calls both references and the schedule must have let go of the list;
    // otherwise the question at the end would follow a pointer to freed memory.
    list->Dispose(&t.schedule);
    delete list;
    EXPECT_EQ(nullptr, first->GetList());
    EXPECT_EQ(nullptr, second->GetList());
    EXPECT_EQ(nullptr, t.schedule.GetList("L"));
    EXPECT_EQ("-", Describe(t.Ask(1).get()));
}

TEST(ListReferences, BuiltInEitherDocumentOrder)
{
    // "BA" defines the inner list first, while "AB" has list "A" refer to "B" before "B" has been
    // defined.
    for (const char* order : {"BA", "AB"}) {
        const std::string a = "<ns2:List lid=\"A\"><ns2:ListRef lid=\"B\"/></ns2:List>";
        const std::string b = "<ns2:List lid=\"B\">" + Files(1, 1) + "</ns2:List>";
        Loaded t(Schedule("<ns2:TimeSpan><ns2:ListRef lid=\"A\"/></ns2:TimeSpan><ns2:Lists>" +
                          (std::string(order) == "BA" ? b + a : a + b) + "</ns2:Lists>"));
        EXPECT_EQ("1", Describe(t.Ask(1).get())) << order;
    }
}

TEST(ListState, IdentityAndEpr)
{
    ReadSchedule doc(Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List lid=\"L\"/><ns2:List lid=\"L\" epr=\"2\" tag=\"t\"/>"
                              "<ns2:List lid=\"M\" epr=\"All\"/><ns2:List lid=\"N\" epr=\" all\"/></ns2:Lists>"));
    ASSERT_EQ(0, doc.Status());
    std::vector<ns2__ListType*>& lists = doc.Root()->ns2__Lists->ns2__List;
    TreeSchedule schedule;
    ListState plain(lists[0], &schedule);
    // 2 stands for the same id, 1 for a list with another id and 0 for an element of another kind.
    // Branch matching accepts the list in spite of its different epr and tag, attribute matching
    // does not.
    EXPECT_EQ(2, plain.MatchID(lists[1]));
    EXPECT_TRUE(plain.MatchBranch(lists[1]));
    EXPECT_FALSE(plain.AttributesMatch(lists[1]));
    EXPECT_EQ(1, plain.MatchID(lists[2]));
    EXPECT_EQ(0, plain.MatchID(doc.Root()));
    // A list without epr reads as "all". The comparison is exact, so "All" and " all" do not
    // select that mode.
    EXPECT_EQ("all", plain.GetEpr());
    EXPECT_TRUE(plain.IsEprAll());
    ListState upper(lists[2], &schedule);
    ListState spaced(lists[3], &schedule);
    EXPECT_FALSE(upper.IsEprAll());
    EXPECT_FALSE(spaced.IsEprAll());
    upper.eprChanged = true;
    upper.committedPosition = 3;
    upper.ResetIndex();
    EXPECT_FALSE(upper.eprChanged);
    EXPECT_EQ(0, upper.committedPosition);
    plain.Dispose(&schedule);
    upper.Dispose(&schedule);
    spaced.Dispose(&schedule);
}

TEST(ListMerge, EntriesPairedDisposedAndFlags)
{
    const std::string entries = "<ns2:Blank eid=\"1\"/><ns2:Blank eid=\"2\"/><ns2:Blank eid=\"3\"/>";
    Loaded t(ListDocument("epr=\"3\" tag=\"a\"", entries));
    ns2__ListType* old = t.doc.Root()->ns2__Lists->ns2__List[0];
    // State nodes hang on the elements of the document, so their addresses show which of them a
    // merge carried over to the new document.
    StateInfo* one = old->__ListType_sequence[0].union_ListType.ns2__Blank->GetStateInfo();
    StateInfo* three = old->__ListType_sequence[2].union_ListType.ns2__Blank->GetStateInfo();
    ListState* list = t.List();
    list->committedPosition = 2;

    // 3' and 1' take over old 3 and old 1; old 2 goes; "aeb" and "tag"
    // leave the flag alone.
    ReadSchedule next(ListDocument("epr=\"3\" aeb=\"true\" tag=\"b\"", "<ns2:Blank eid=\"3\"/><ns2:Blank eid=\"1\"/>"));
    MergeDocument(t.schedule, next.Root());
    ns2__ListType* fresh = next.Root()->ns2__Lists->ns2__List[0];
    EXPECT_EQ(list, t.List());
    EXPECT_EQ(three, fresh->__ListType_sequence[0].union_ListType.ns2__Blank->GetStateInfo());
    EXPECT_EQ(one, fresh->__ListType_sequence[1].union_ListType.ns2__Blank->GetStateInfo());
    EXPECT_EQ(nullptr, old->__ListType_sequence[1].union_ListType.ns2__Blank->GetStateInfo());
    EXPECT_EQ(2, list->committedPosition);
    EXPECT_FALSE(list->eprChanged);

    // Only "epr" changes: every node stays and the flag is set.
    ReadSchedule third(ListDocument("epr=\"2\" aeb=\"true\" tag=\"b\"", "<ns2:Blank eid=\"3\"/><ns2:Blank eid=\"1\"/>"));
    MergeDocument(t.schedule, third.Root());
    EXPECT_EQ(three, third.Root()->ns2__Lists->ns2__List[0]->__ListType_sequence[0].union_ListType.ns2__Blank->GetStateInfo());
    EXPECT_TRUE(list->eprChanged);
    EXPECT_EQ(2, list->committedPosition);

    // A document without the list: the reference empties and stays empty
    // even though a new list with that id is built.
    ReadSchedule dropped(Schedule("<ns2:TimeSpan aid=\"top\"><ns2:ListRef lid=\"L\"/></ns2:TimeSpan><ns2:Lists>"
                                  "<ns2:List lid=\"X\"/></ns2:Lists>"));
    MergeDocument(t.schedule, dropped.Root());
    EXPECT_EQ(nullptr, t.List());
    // The node is taken from the merged document before the next merge, and the same pointer is
    // checked again once list "L" is back.
    auto* reference = dynamic_cast<ListRefState*>(RunNode(TopElement(dropped.Root(), 0), 0));
    ASSERT_NE(nullptr, reference);
    EXPECT_EQ(nullptr, reference->GetList());
    ReadSchedule back(ListDocument("", Files(1, 1)));
    MergeDocument(t.schedule, back.Root());
    ASSERT_NE(nullptr, t.List());
    EXPECT_EQ(nullptr, reference->GetList());
    // Released while the four merged documents are still alive, as all of them are destroyed
    // before t.
    t.schedule.Release();
}

TEST(ListBounds, SelfReferenceAndHugeEprStayBounded)
{
    // The list holds itself as its second entry and asks for a block of two thousand million; the
    // limit of 1000 events in one answer keeps both within bounds.
    Loaded t(ListDocument("epr=\"2000000000\"", Files(1, 1) + "<ns2:ListRef lid=\"L\"/>" + Files(2, 2)));
    std::unique_ptr<Event> block = t.Ask(1);
    ASSERT_NE(nullptr, block);
    ASSERT_EQ(0u, block->GetWrapperType());
    EXPECT_EQ(1000, static_cast<Events*>(block.get())->GetSize());
    for (int k = 0; k < 5; ++k) {
        std::unique_ptr<Event> answer = t.Ask(2 + k);
        PlayFirst(answer.get());
    }
    std::unique_ptr<Events> ahead(t.List()->GetNextEvents(3, 0xFFFFFFFF, std::vector<StateInfo*>()));
    EXPECT_NE(nullptr, ahead);
    // Blocks within blocks: one answer holds no more than a thousand events.
    Loaded nested(Schedule("<ns2:TimeSpan><ns2:ListRef lid=\"A\"/></ns2:TimeSpan><ns2:Lists>"
                           "<ns2:List lid=\"A\" epr=\"1000\"><ns2:ListRef lid=\"B\"/></ns2:List>"
                           "<ns2:List lid=\"B\" epr=\"1000\"><ns2:ListRef lid=\"C\"/></ns2:List>"
                           "<ns2:List lid=\"C\" epr=\"1000\">" + Files(1, 2) + "</ns2:List></ns2:Lists>"));
    // Without a bound this would be 1000 * 1000 * 1000 events, so the limit has to cover the whole
    // answer and not just the block of each list.
    std::unique_ptr<Event> deep = nested.Ask(1);
    ASSERT_NE(nullptr, deep);
    EXPECT_EQ(0u, deep->GetWrapperType());
    EXPECT_EQ(1000, static_cast<Events*>(deep.get())->GetSize());
    EXPECT_NE(0u, static_cast<Events*>(deep.get())->GetEvent(999)->GetWrapperType());
    // A list that is only a reference to itself answers nothing.
    Loaded self(ListDocument("epr=\"3\"", "<ns2:ListRef lid=\"L\"/>"));
    EXPECT_EQ(nullptr, self.Ask(1));
    std::unique_ptr<Events> none(self.List()->GetNextEvents(3, 0xFFFFFFFF, std::vector<StateInfo*>()));
    // Null and an empty block both count as no answer here.
    EXPECT_EQ(0, none != nullptr ? none->GetSize() : 0);
}

TEST(ListLookAhead, ActivationEntriesGiveNoSequences)
{
    Loaded t(ListDocument("", "<ns2:TimeSpan>" + Files(1, 1) + "</ns2:TimeSpan>"));
    std::unique_ptr<Events> ahead(t.List()->GetNextEvents(2, 0xFFFFFFFF, std::vector<StateInfo*>()));
    ASSERT_NE(nullptr, ahead);
    // The only entry is a span, which adds nothing to the look-ahead, and the result is an empty
    // block and not null. Null is what a first argument of 0 gives.
    EXPECT_EQ(0, ahead->GetSize());
    EXPECT_EQ(nullptr, t.List()->GetNextEvents(0, 0xFFFFFFFF, std::vector<StateInfo*>()));
}

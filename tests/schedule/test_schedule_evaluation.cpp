// Next events of a schedule state: the tree scan in rotation, exclusives
// and the default; the evaluation merged with an interrupt schedule
// (placeholders, interrupt marks, clocks restored); the interrupt load that
// holds regular content in play; the content download lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gsoapgenerated/soapH.h"
#include "schedule/EventState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/PlayFileState.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"
#include "tests/schedule/StateTree.h"

using CommonSchedule::ScheduleState;
using EventWrappers::Event;
using EventWrappers::Events;
using EventWrappers::PlayFileEvent;

namespace {

// Builds small schedule documents as strings, loads them into a ScheduleState at one fixed instant
// and compares the names of the events that come back. Engine sits between the two: it loads the
// regular text, attaches an alert on request and raises the verified flags by hand. Alert ranges
// are offsets from that instant, so the expected cutoffs and durations do not depend on the
// machine's date. Queries that look ahead move the clocks of both schedules, which is why many
// tests end by checking that the time is back where it started.
const tm kNow = MakeTm(2030, 6, 1, 12, 0, 0);
// The same instant as kNow in seconds. Loads take the tm and the assertions compare seconds, so
// the two have to be changed together.
const int32_t kNowT = Seconds(2030, 6, 1, 12, 0, 0);

// The name follows from the fid, so File(7) shows up as "f7" in Files. attrs is pasted after fid,
// ufn and dur and must not repeat one of them, because XML forbids a duplicate attribute.
std::string File(int fid, const std::string& attrs = "")
{
    return "<ns2:PlayFile fid=\"" + std::to_string(fid) + "\" ufn=\"f" + std::to_string(fid) + "\" dur=\"PT10S\" " +
           attrs + "/>";
}

// Empty attrs give a span with no time limits, which is open at kNow. The body is inserted as it
// stands, so it has to be well-formed XML.
std::string Span(const std::string& attrs, const std::string& body)
{
    return "<ns2:TimeSpan " + attrs + ">" + body + "</ns2:TimeSpan>";
}

// A span that never opens.
const std::string kClosed = "sdt=\"2031-01-01T00:00:00\"";

// Has to undo what Seconds does, or each alert offset would shift: kNowT + 30 must read
// 2030-06-01T12:00:30.
std::string Stamp(int32_t t)
{
    tm at = QorDate(t, false).GetTmDate();
    char text[72];  // room for any int in every field
    // tm counts years from 1900 and months from 0, so 130 and 5 are printed as 2030-06.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday,
                  at.tm_hour, at.tm_min, at.tm_sec);
    return text;
}

// An alert schedule: one advertising block whose sub-slot runs from `from`
// to `to` (seconds after kNow) holding `content`.
std::string Alert(int from, int to, const std::string& content)
{
    // A negative offset puts the start before kNow: Alert(-60, 3600, ...) is open from 11:59:00 to
    // 13:00:00 and so has begun when it is loaded.
    return Schedule("<ns2:AdTimeBlock msd=\"PT60S\" atbid=\"a\"><ns2:Slot sid=\"s\" exp=\"10\"><ns2:SubSlot sid=\"x\" "
                    "exp=\"10\" sdt=\"" + Stamp(kNowT + from) + "\" edt=\"" + Stamp(kNowT + to) + "\">" + content +
                    "</ns2:SubSlot></ns2:Slot></ns2:AdTimeBlock>");
}

// The reserved name is what makes this file a placeholder. tp takes a whole attribute such as
// tp="20000", or nothing for the default precedence.
std::string Placeholder(const std::string& dur, const std::string& tp = "")
{
    return "<ns2:PlayFile fid=\"0\" ufn=\"::RegularSchedule::\" dur=\"" + dur + "\" " + tp + "/>";
}

// Reads the list without taking it over, and needs a non-null one. An empty list gives an empty
// string, and two events give "f1,f2".
std::string Files(Events* events)
{
    std::string text;
    for (int k = 0; k < events->GetSize(); ++k) {
        // An event that is no play file becomes "?", so it fails the comparison visibly instead of
        // being skipped.
        auto* play = dynamic_cast<PlayFileEvent*>(events->GetEvent(k));
        text += (k ? "," : "") + (play != nullptr ? play->GetUniqueFilename() : std::string("?"));
    }
    return text;
}

// Owns the state under test. Tests declare their event lists after the Engine, so the lists are
// destroyed before the state they came from.
struct Engine
{
    explicit Engine(const std::string& text)
    {
        // The load takes a pointer it can write the time through, so it gets a copy and kNow stays
        // fixed for the other tests.
        tm now = kNow;
        EXPECT_EQ(0, state.UpdateSchedule(text, false, &now)) << text;
        // Nothing is downloaded in these tests, so the flag is raised by hand.
        // LoadedFilesToFetchThenTheAlerts lowers it again before asking for the files.
        state.allPlayFilesVerified = 1;
    }
    // Attaches an interrupt schedule loaded from `text`, files verified.
    void Interrupt(const std::string& text)
    {
        tm now = kNow;
        EXPECT_EQ(0, state.UpdateInterruptSchedule(text, false, nullptr, nullptr, &now)) << text;
        // Follows interruptSchedule without a check, and EXPECT_EQ does not stop the helper on
        // failure, so the text passed in has to load.
        state.interruptSchedule->allPlayFilesVerified = 1;
    }
    // Takes ownership of the raw list. The true lets the interrupt schedule take part; tests that
    // need it left out call GetNextEvents themselves with false.
    std::unique_ptr<Events> Next(int count = 1, unsigned long mask = 1)
    {
        return std::unique_ptr<Events>(state.GetNextEvents(count, mask, true));
    }
    ScheduleState state{false};
};

// Both an empty state and a count of zero must return a list object, since the result is
// dereferenced at once. Neither may use up a query number: the one real query at the end is the
// first to be counted.
TEST(ScheduleEvaluation, NothingToAskGivesAnEmptyListAndKeepsTheQuery)
{
    ScheduleState empty(false);
    std::unique_ptr<Events> none(empty.GetNextEvents(1, 1, true));
    EXPECT_EQ(0, none->GetSize());
    EXPECT_EQ(0, empty.queryNumber);

    Engine e(Schedule(Span("", File(1))));
    std::unique_ptr<Events> zero(e.state.GetNextEvents(0, 1, true));
    EXPECT_EQ(0, zero->GetSize());
    EXPECT_EQ(0, e.state.queryNumber);
    EXPECT_EQ("f1", Files(e.Next().get()));
    EXPECT_EQ(1, e.state.queryNumber);
}

TEST(ScheduleEvaluation, RunScannedInRotationFromTheCursor)
{
    // Only the second item gives events.
    Engine e(Schedule(Span(kClosed, File(1)) + Span("", File(2)) + Span(kClosed, File(3))));
    // With only index 1 open, the first event is found there and the cursor moves to 2. The second
    // search tries 2, wraps to 0 and finds index 1 again, so f2 comes twice and the cursor ends at
    // 2. The 5 is stored as the query number.
    std::unique_ptr<Events> two(e.state.GetNextEvents(2, 1, 5));
    EXPECT_EQ("f2,f2", Files(two.get()));
    EXPECT_EQ(2, e.state.rotationIndex);
    EXPECT_EQ(5, e.state.queryNumber);

    // Advance moves the start one past the item that yields now.
    e.state.Advance();
    EXPECT_EQ(2, e.state.rotationStart);
    // Starting at index 2, the scan passes the closed items 2 and 0 before it reaches index 1. The
    // wrap-around is what keeps f2 available after the advance.
    std::unique_ptr<Events> next(e.state.GetNextEvents(1, 1, 6));
    EXPECT_EQ("f2", Files(next.get()));
    EXPECT_EQ(2, e.state.rotationIndex);
}

TEST(ScheduleEvaluation, DefaultAnswersWhenNothingElseDoes)
{
    // In the second case the exclusive span is open while its file ended in 2000. File 2 could
    // play, yet f9 is expected, because the active exclusive shuts out the ordinary run even when
    // it has nothing to offer.
    struct { const char* name; std::string body; } cases[] = {
        {"no item yields", Span(kClosed, File(1)) + Span(kClosed, File(2))},
        // An active exclusive activation that yields nothing keeps the run
        // from being asked.
        {"silent exclusive", Span("excl=\"true\"", "<ns2:PlayFile fid=\"5\" ufn=\"f5\" edt=\"2000-01-01T00:00:00\"/>") +
                                 Span("", File(2))},
    };
    for (const auto& c : cases) {
        Engine e(Schedule(c.body + "<ns2:Default>" + File(9) + "</ns2:Default>"));
        // The default is asked again for each event still wanted, so a count of three gives f9
        // three times and not a single entry.
        std::unique_ptr<Events> three(e.state.GetNextEvents(3, 1, true));
        EXPECT_EQ("f9,f9,f9", Files(three.get())) << c.name;
    }
    // Without a default: nothing, and a run of no items is no trouble.
    Engine bare(Schedule(Span(kClosed, File(1))));
    // Without a default the answer is an empty list, not null.
    EXPECT_EQ(0, bare.Next(3)->GetSize());
}

// A run of one item has no other start to move to, and advertising blocks are not rotated by this
// cursor, so rotationStart stays 0 in both.
TEST(ScheduleEvaluation, AdvanceLeavesSingleRunsAndAdvertisingBlocksAlone)
{
    Engine single(Schedule(Span("", File(1))));
    single.state.Advance();
    EXPECT_EQ(0, single.state.rotationStart);
    // The alert text is loaded here as the regular schedule. Its sub-slot opened a minute before
    // kNow, so the block still yields f1 after the advance.
    Engine blocks(Alert(-60, 3600, File(1)));
    blocks.state.Advance();
    EXPECT_EQ(0, blocks.state.rotationStart);
    EXPECT_EQ("f1", Files(blocks.Next().get()));
}

// The comparison covers the whole name byte by byte: a trailing space, other case or a leading
// character each make it an ordinary file. The download lists rely on this to keep a file whose
// name merely begins like a placeholder.
TEST(ScheduleEvaluation, IsPlaceholderTakesTheExactName)
{
    struct { const char* ufn; bool placeholder; } cases[] = {
        {"::RegularSchedule::", true},
        {"::RegularSchedule:: ", false},
        {"::regularschedule::", false},
        {"x::RegularSchedule::", false},
        {"", false},
    };
    for (const auto& c : cases) {
        ns2__PlayFileType element;
        element.ufn = c.ufn;
        EventWrappers::SelfContainedPlayFileEvent event(&element);
        EXPECT_EQ(c.placeholder, IsPlaceholder(&event)) << c.ufn;
    }
    // A null pointer and an event list are accepted and answered with false, so callers need not
    // check the kind of event first.
    EXPECT_FALSE(IsPlaceholder(nullptr));
    Events sequence{std::vector<StateInfo*>()};
    EXPECT_FALSE(IsPlaceholder(&sequence));
}

TEST(ScheduleEvaluation, MadePlaceholdersAreClamped)
{
    // Times are in seconds and the duration in milliseconds: 130 - 100 gives 30000. A cutoff
    // already past gives 0, not -30000. The last pair is 4294967294 seconds apart, beyond 32 bits
    // even before the factor of 1000, and has to stop at 2147483647.
    struct { long cutoff; long now; int64_t duration; } cases[] = {
        {130, 100, 30000},
        {100, 130, 0},
        {2147483647L, -2147483647L, 2147483647},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Event> made(ScheduleState::MakePlaceholder(c.cutoff, c.now));
        auto* placeholder = dynamic_cast<EventWrappers::SelfContainedPlayFileEvent*>(made.get());
        ASSERT_NE(nullptr, placeholder);
        EXPECT_TRUE(IsPlaceholder(placeholder));
        EXPECT_EQ(c.duration, placeholder->GetDuration());
        // 10 lies far below the 10000 that a regular file has in the precedence case, so a made
        // placeholder does not outrank regular content.
        EXPECT_EQ(10, placeholder->GetTp());
        EXPECT_EQ(0u, placeholder->GetFileId());
    }
}

TEST(ScheduleEvaluation, CutoffHoldsForTheMinimumOrUntilTheAlertStarts)
{
    // The cutoff is the later of now plus the hold time and the alert's start. A start at +30
    // beats a hold of 10, while a start at +5 yields to it and gives +10. A hold of 10.5 s counts
    // as 11 whole seconds, and with no hold and a start at now the cutoff is now.
    struct { const char* hold; int start; long cutoff; } cases[] = {
        {"PT10S", 30, kNowT + 30},
        {"PT10S", 5, kNowT + 10},
        {"PT10.5S", -5, kNowT + 11},
        {nullptr, 0, kNowT},
    };
    for (const auto& c : cases) {
        // A null hold leaves the MinHoldTime element out altogether, which differs from writing
        // one with zero length.
        const std::string hold = c.hold ? std::string("<ns2:MinHoldTime dur=\"") + c.hold + "\"/>" : "";
        Engine e(Schedule(Span("", File(1)) + hold));
        e.Interrupt(Alert(c.start, 3600, File(7)));
        EXPECT_EQ(c.cutoff, e.state.CalculateCutoffTime(kNowT)) << c.hold;
    }
}

TEST(ScheduleEvaluation, AnAlertAheadLeavesTheRegularEventWithAPlaceholder)
{
    // The placeholder ends at the cutoff and lasts from now until then. With the start at +5 the
    // hold of 10 s wins, so it ends at +10 and lasts 10000 ms.
    struct { int start; int32_t deactivate; int64_t duration; } cases[] = {
        {30, kNowT + 30, 30000},
        {5, kNowT + 10, 10000},
    };
    for (const auto& c : cases) {
        Engine e(Schedule(Span("", File(1)) + "<ns2:MinHoldTime dur=\"PT10S\"/>"));
        e.Interrupt(Alert(c.start, 3600, File(7)));
        // An alert that has yet to start already counts as active, because its range has not
        // ended. Otherwise the query would skip the merge and attach no placeholder.
        ASSERT_TRUE(e.state.interruptSchedule->IsActive());
        std::unique_ptr<Events> next = e.Next();
        ASSERT_EQ("f1", Files(next.get()));
        Event* event = next->GetEvent(0);
        EXPECT_FALSE(event->IsInterrupt());
        ASSERT_EQ(1u, event->placeholders.size());
        auto* placeholder = dynamic_cast<EventWrappers::SelfContainedPlayFileEvent*>(event->placeholders[0]);
        ASSERT_NE(nullptr, placeholder);
        EXPECT_EQ(c.deactivate, placeholder->deactivateTime);
        EXPECT_EQ(c.duration, placeholder->GetDuration());
        // The look ahead to the alert's start must leave no trace. A clock left at the cutoff
        // would make the next query answer for the wrong moment.
        EXPECT_EQ(kNowT, e.state.timeNotifier->GetCurrentTimeT());
        EXPECT_EQ(kNowT, e.state.interruptSchedule->timeNotifier->GetCurrentTimeT());
    }
}

TEST(ScheduleEvaluation, AlertsPreemptAndEndedAlertsDoNot)
{
    Engine e(Schedule(Span("", File(1))));
    e.Interrupt(Alert(-60, 3600, File(7)));
    // Both events come from the alert, and each carries the interrupt mark; f1 is not used to fill
    // the second place.
    std::unique_ptr<Events> two = e.Next(2);
    ASSERT_EQ("f7,f7", Files(two.get()));
    EXPECT_TRUE(two->GetEvent(0)->IsInterrupt());
    EXPECT_TRUE(two->GetEvent(1)->IsInterrupt());
    EXPECT_EQ(kNowT, e.state.timeNotifier->GetCurrentTimeT());

    // The alert's range has ended: the regular schedule alone.
    Engine past(Schedule(Span("", File(1))));
    // The range closed a minute before kNow, so the schedule stays attached but inactive, and the
    // regular event comes back without mark or placeholder.
    past.Interrupt(Alert(-3600, -60, File(7)));
    EXPECT_FALSE(past.state.interruptSchedule->IsActive());
    std::unique_ptr<Events> plain = past.Next();
    ASSERT_EQ("f1", Files(plain.get()));
    EXPECT_FALSE(plain->GetEvent(0)->IsInterrupt());
    EXPECT_TRUE(plain->GetEvent(0)->placeholders.empty());
    // Unless the interrupt schedule is not to be used.
    Engine off(Schedule(Span("", File(1))));
    off.Interrupt(Alert(-60, 3600, File(7)));
    // The alert is open at this moment, so f1 can come back only because the last argument is
    // false.
    std::unique_ptr<Events> regular(off.state.GetNextEvents(1, 1, false));
    EXPECT_EQ("f1", Files(regular.get()));
}

TEST(ScheduleEvaluation, AlertPlaceholdersBoundTheRegularEvent)
{
    // The loop adds one placeholder after another to the 10 s regular event until something stops
    // it. Sums of 4, 8 and 12 s make three in the first case. The others stop at one: a
    // placeholder outranks the regular event, has no length to move on by, or is followed by the
    // alert's own file.
    struct { const char* name; std::string alert; std::string regular; size_t placeholders; } cases[] = {
        // 10 s of regular content: the first 4 s placeholder and the second
        // (sum 8 s < 10 s), then the third brings the sum to 12 s.
        {"until the duration is covered", Placeholder("PT4S") + Placeholder("PT4S") + Placeholder("PT4S"), File(1), 3},
        // The regular event's tp (10000) is below the placeholder's.
        {"precedence", Placeholder("PT4S", "tp=\"20000\"") + Placeholder("PT4S"), File(1), 1},
        // A placeholder under a second does not move the clock.
        {"zero length", Placeholder("PT0S"), File(1), 1},
        // The alert's own file ends the run of placeholders.
        {"alert file next", Placeholder("PT4S") + File(7), File(1), 1},
    };
    for (const auto& c : cases) {
        Engine e(Schedule(Span("", c.regular)));
        e.Interrupt(Alert(-60, 3600, c.alert));
        std::unique_ptr<Events> next = e.Next();
        ASSERT_EQ("f1", Files(next.get())) << c.name;
        EXPECT_EQ(c.placeholders, next->GetEvent(0)->placeholders.size()) << c.name;
        EXPECT_FALSE(next->GetEvent(0)->IsInterrupt()) << c.name;
        EXPECT_EQ(kNowT, e.state.timeNotifier->GetCurrentTimeT()) << c.name;
        EXPECT_EQ(kNowT, e.state.interruptSchedule->timeNotifier->GetCurrentTimeT()) << c.name;
    }
}

TEST(ScheduleEvaluation, PlaceholdersWithNothingRegularSkipAheadToTheAlert)
{
    // Nothing regular: the placeholders are passed over to the alert's file,
    // which comes without the interrupt mark.
    Engine e(Schedule(Span(kClosed, File(1))));
    // The look ahead has to pass 5 s of placeholder before the alert offers f7, and afterwards the
    // clock must again read kNowT.
    e.Interrupt(Alert(-60, 3600, Placeholder("PT5S") + File(7)));
    std::unique_ptr<Events> next = e.Next();
    ASSERT_EQ("f7", Files(next.get()));
    EXPECT_FALSE(next->GetEvent(0)->IsInterrupt());
    EXPECT_EQ(kNowT, e.state.timeNotifier->GetCurrentTimeT());

    // Placeholders of no length, or only placeholders: nothing, in bounded time.
    for (const std::string& alert : {Placeholder("PT0S"), Placeholder("PT5S")}) {
        // These two alerts could keep the look ahead going without end: a zero length does not
        // move the clock, and a lone 5 s placeholder moves it without meeting a file. The query
        // has to give up and return an empty list although three events were asked for.
        Engine none(Schedule(Span(kClosed, File(1))));
        none.Interrupt(Alert(-60, 3600, alert));
        EXPECT_EQ(0, none.Next(3)->GetSize());
        EXPECT_EQ(kNowT, none.state.timeNotifier->GetCurrentTimeT());
    }
}

// Playback holds an event of the regular schedule's first play file when
// the first alert schedule arrives.
TEST(InterruptSchedule, FirstLoadHoldsTheContentInPlayUntilTheCutoff)
{
    // With a hold of 10 s, an alert that began 5 s ago cuts in at +10, and one a minute ahead at
    // +60, since its start lies beyond the hold.
    struct { const char* name; int start; int32_t deactivate; } cases[] = {
        {"alert begun", -5, kNowT + 10},
        {"alert a minute ahead", 60, kNowT + 60},
    };
    for (const auto& c : cases) {
        Engine e(Schedule(Span("", File(1)) + "<ns2:MinHoldTime dur=\"PT10S\"/>"));
        std::unique_ptr<Events> playing = e.Next();
        ASSERT_EQ("f1", Files(playing.get()));
        // The event's state lists the events registered with it. Counting them after the load
        // shows whether evaluations made during the load left extra events behind.
        EventState* node = playing->GetEvent(0)->GetEventState();
        tm now = kNow;
        // The alert's file is not verified yet: the decision is the same.
        ASSERT_EQ(0, e.state.UpdateInterruptSchedule(Alert(c.start, 3600, File(7)), false, nullptr, nullptr, &now));
        ASSERT_EQ(1u, playing->GetEvent(0)->placeholders.size()) << c.name;
        auto* placeholder =
            dynamic_cast<EventWrappers::SelfContainedPlayFileEvent*>(playing->GetEvent(0)->placeholders[0]);
        EXPECT_EQ(c.deactivate, placeholder->deactivateTime) << c.name;
        EXPECT_EQ(1u, node->registeredEvents.size()) << c.name; // the probes are gone
        EXPECT_EQ(kNowT, e.state.timeNotifier->GetCurrentTimeT()) << c.name;

        // A second load adds nothing to what is held.
        now = kNow;
        // The end and the file differ from the first load, so this one is a real change. The count
        // stays at one because an interrupt schedule was already attached.
        ASSERT_EQ(0, e.state.UpdateInterruptSchedule(Alert(c.start, 7200, File(8)), false, nullptr, nullptr, &now));
        EXPECT_EQ(1u, playing->GetEvent(0)->placeholders.size()) << c.name;
    }
}

TEST(InterruptSchedule, RefusalsDeletionAndAlertResponses)
{
    // An interrupt schedule takes no alert schedule; what it was handed goes.
    ScheduleState interrupt(true);
    soap_cs* context = soap_cs_new();
    ktwb_finish_init(context);
    ns2__ScheduleType* root = new ns2__ScheduleType();
    ASSERT_EQ(0, ScheduleState::Deserialize_Schedule(context, Alert(0, 60, File(7)), root));
    tm now = kNow;
    // The text is not a schedule, yet the result is 0, so it is not read. root and context are not
    // freed by the test because the call disposes of them even when it refuses. The time comes
    // back as 2037-12-31 23:59:59, with tm_year 137 counted from 1900 and tm_mon 11 for December.
    EXPECT_EQ(0, interrupt.UpdateInterruptSchedule("x", false, root, context, &now));
    EXPECT_EQ(nullptr, interrupt.interruptSchedule);
    EXPECT_EQ(137, now.tm_year);
    EXPECT_EQ(11, now.tm_mon);
    EXPECT_EQ(31, now.tm_mday);
    EXPECT_EQ(23, now.tm_hour);
    EXPECT_EQ(59, now.tm_sec);

    // Deleting without an interrupt schedule runs no evaluation.
    Engine e(Schedule(Span("", File(1)) + Span("", File(2))));
    e.state.DeleteInterruptSchedule();
    EXPECT_EQ(0, e.state.queryNumber);
    e.Interrupt(Alert(-60, 3600, File(7)));
    // The failing text goes straight to the attached interrupt schedule, and its own error code
    // must come back.
    EXPECT_EQ(SOAP_TAG_MISMATCH, e.state.interruptSchedule->UpdateSchedule(Schedule("<ns2:Bad/>"), true, &now));
    ASSERT_NE(nullptr, e.state.interruptSchedule); // a failed load leaves it attached
    e.state.DeleteInterruptSchedule();
    EXPECT_EQ(nullptr, e.state.interruptSchedule);

    // Two entries naming one play file: both applied, in entry order.
    const std::string response = "<ns4:GetAlertsResponse " NS4_DECL ">"
                                 "<ns4:plt po=\"0\" pid=\"1\" mid=\"2\" fs=\"10\" fn=\"first\" fh=\"a\" dur=\"5\"/>"
                                 "<ns4:plt po=\"1\" pid=\"1\" mid=\"2\" fs=\"20\" fn=\"second\" fh=\"b\" dur=\"5\"/>"
                                 "<ns4:plt po=\"2\" pid=\"1\" mid=\"9\" fs=\"30\" fn=\"other\" fh=\"c\" dur=\"5\"/>"
                                 "</ns4:GetAlertsResponse>";
    // An hour after the load, so the assertion on the clock can tell that the response's time was
    // taken over.
    now = MakeTm(2030, 6, 1, 13, 0, 0);
    EXPECT_EQ(0, e.state.UpdateInterruptSchedule(response, false, &now));
    std::string names;
    for (PlayFileState* file : e.state.playFiles)
        names += file->GetUniqueFilename() + ":" + std::to_string(file->GetFileSize()) + " ";
    // The first two entries have mid 2 and hit file 2 in turn, so the second name and size win.
    // File 1 is untouched although each entry has pid 1, and mid 9 matches no file and adds none.
    EXPECT_EQ("f1:0 second:20 ", names);
    EXPECT_EQ(Seconds(2030, 6, 1, 13, 0, 0), e.state.timeNotifier->GetCurrentTimeT());
    EXPECT_NE(0, e.state.UpdateInterruptSchedule(std::string("<ns4:GetAlertsResponse"), false, &now));
}

TEST(DownloadLists, FilesOfATextInWalkOrder)
{
    auto file = [](const char* name) { return std::string("<ns2:PlayFile fid=\"1\" ufn=\"") + name + "\"/>"; };
    const std::string example = Schedule(
        Span("aid=\"T2\"", file("d") + file("e")) + "<ns2:Frequency aid=\"F1\">" + file("f") + "</ns2:Frequency>" +
        "<ns2:Default>" + file("g") + "</ns2:Default>" + "<ns2:Lists><ns2:List lid=\"L1\">" + file("a") +
        Span("aid=\"T1\"", file("b")) + "</ns2:List><ns2:List lid=\"L2\">" + file("c") + "</ns2:List></ns2:Lists>");
    // Works on text alone, with no state loaded. The default's g comes first, then the frequency's
    // f, the span's d and e, and the lists last. There, c of L2 precedes a and b of L1, although
    // L1 is written first.
    std::unique_ptr<Events> listed(ScheduleState::GetFilesForDownloadFromXML(example));
    EXPECT_EQ("g,f,d,e,c,a,b", Files(listed.get()));

    // Names are neither merged nor filtered here, so x appears twice and the placeholder stays. A
    // play file's own default waits until its siblings are listed: q follows r although it is
    // nested in p.
    struct { const char* name; std::string text; std::string files; } cases[] = {
        {"no play file", Schedule(Span("", "<ns2:StopFile fid=\"1\" ufn=\"s\"/>")), ""},
        {"unreadable", Schedule("<ns2:Bad/>"), ""},
        {"same name twice, placeholder name kept",
         Schedule(Span("", file("x") + file("x") + file("::RegularSchedule::"))), "x,x,::RegularSchedule::"},
        {"default of a play file after its run",
         Schedule(Span("", "<ns2:PlayFile fid=\"1\" ufn=\"p\"><ns2:Default>" + file("q") + "</ns2:Default></ns2:PlayFile>" +
                               file("r"))),
         "p,r,q"},
        {"advertising blocks", Alert(0, 60, file("s")), "s"},
        {"older version", "<Schedule xmlns=\"" SOAP_CS_NAMESPACE_HOST "/schemas/schedule/1_2\"><TimeSpan>"
                          "<PlayFile fid=\"1\" ufn=\"old\"/></TimeSpan></Schedule>", "old"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Events> files(ScheduleState::GetFilesForDownloadFromXML(c.text));
        // Even unreadable text gives an empty list and not null, so callers cannot tell it from a
        // schedule without files.
        ASSERT_NE(nullptr, files) << c.name;
        EXPECT_EQ(c.files, Files(files.get())) << c.name;
    }
}

TEST(DownloadLists, LoadedFilesToFetchThenTheAlerts)
{
    Engine e(Schedule(Span("", File(1) + File(2) + Placeholder("PT1S") +
                               "<ns2:PlayFile fid=\"3\" ufn=\"::RegularSchedule::x\"/>")));
    // The constructor of Engine marked the files as verified; lowering the flag makes the state
    // look at them as still to be fetched.
    e.state.allPlayFilesVerified = 0;
    std::unique_ptr<Events> all(e.state.GetFileListForDownload(true));
    ASSERT_NE(nullptr, all);
    // The exact placeholder name is left out because there is no file behind it, while the name
    // with an added x counts as an ordinary file.
    EXPECT_EQ("f1,f2,::RegularSchedule::x", Files(all.get()));
    all.reset();

    for (PlayFileState* file : e.state.playFiles)
        file->SetVerifiedStatus(true);
    // With false, verified files are left out. When nothing remains the answer is null, not an
    // empty list.
    EXPECT_EQ(nullptr, e.state.GetFileListForDownload(false));

    tm now = kNow;
    ASSERT_EQ(0, e.state.UpdateInterruptSchedule(Alert(0, 60, File(7)), false, nullptr, nullptr, &now));
    // The regular files are verified by now, so the alert's f7 alone is still to be fetched.
    // Asking with true brings the verified ones back, ahead of the alert's.
    std::unique_ptr<Events> alerts(e.state.GetFileListForDownload(false));
    ASSERT_NE(nullptr, alerts);
    EXPECT_EQ("f7", Files(alerts.get()));
    std::unique_ptr<Events> both(e.state.GetFileListForDownload(true));
    EXPECT_EQ("f1,f2,::RegularSchedule::x,f7", Files(both.get()));
}

} // namespace

namespace {

TEST(ScheduleEvaluation, HostileButReadableDocumentsEvaluateInBoundedTime)
{
    // One list refers to itself, and a and b refer to each other, with a claiming two billion in
    // epr. Each also holds a real file, so an evaluation that stops following the ring still has
    // something to return.
    const std::string lists =
        "<ns2:Lists>"
        "<ns2:List lid=\"self\"><ns2:ListRef lid=\"self\"/>" + File(1) + "</ns2:List>"
        "<ns2:List lid=\"a\" epr=\"2000000000\"><ns2:ListRef lid=\"b\"/>" + File(2) + "</ns2:List>"
        "<ns2:List lid=\"b\" epr=\"3\"><ns2:ListRef lid=\"a\"/>" + File(3) + "</ns2:List>"
        "</ns2:Lists>";
    struct { const char* name; std::string body; } cases[] = {
        {"self reference", Span("", "<ns2:ListRef lid=\"self\"/>")},
        {"references in a ring", Span("", "<ns2:ListRef lid=\"a\"/>") + Span("", "<ns2:ListRef lid=\"b\"/>")},
    };
    for (const auto& c : cases) {
        Engine e(Schedule(c.body + lists));
        // Twenty rounds, with the event advanced after each, so that the queries do not all start
        // from the same position. Each must yield exactly one event instead of recursing without
        // end.
        for (int k = 0; k < 20; ++k) {
            std::unique_ptr<Events> next = e.Next();
            ASSERT_EQ(1, next->GetSize()) << c.name;
            next->GetEvent(0)->Advance();
        }
    }
}

} // namespace

// Event nodes: the simple states, the ancestor walk, the play-file state
// with its runs, identity and merge, its duration rule, its expiration
// window and its updates from alert entries and merged documents.
#include <gtest/gtest.h>

#include <memory>

#include "gsoapgenerated/soapStub.h"
#include "schedule/BlankState.h"
#include "schedule/DeleteFileState.h"
#include "schedule/DimmingState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/FrequencyActivationState.h"
#include "schedule/OutputState.h"
#include "schedule/PlayFileState.h"
#include "schedule/StopFileState.h"
#include "schedule/TimeRange.h"
#include "schedule/TimeSpanActivationState.h"
#include "tests/schedule/StateTree.h"

using EventWrappers::Event;
using EventWrappers::PlayFileEvent;

namespace {

// The node of run item `k` of top-level item `n`.
template <class T>
T* Child(ns2__ScheduleType* root, int n, int k)
{
    // A node of another type gives null, so the type named by the caller must fit the element at
    // that place in the document.
    return dynamic_cast<T*>(RunNode(TopElement(root, n), k));
}

// The clock of the trees below. The durations expected later are distances from this noon: an end
// at 12:00:04 is four seconds away.
const tm kNow = MakeTm(2030, 6, 1, 12, 0, 0);

} // namespace

// ---------------------------------------------------------------- simple states

TEST(SimpleStates, IdentityRows)
{
    // The tests below address these elements by position: 0 to 2 are stop files, 3 to 5 delete
    // files, 6 to 8 blanks, then output, dimming, video input and audio input at 9 to 12. A new
    // element belongs at the end.
    ReadSchedule doc(InSpan(
        "<ns2:StopFile fid=\"5\" ufn=\"a\" eid=\"x\"/><ns2:StopFile fid=\"5\" ufn=\"a\" eid=\"y\"/>"
        "<ns2:StopFile fid=\"0\" ufn=\"a\"/><ns2:DeleteFile eid=\"d\"/><ns2:DeleteFile eid=\"d\" fid=\"1\"/>"
        "<ns2:DeleteFile eid=\"d\" fid=\"2\"/><ns2:Blank/><ns2:Blank/><ns2:Blank eid=\"b\"/><ns2:Output/>"
        "<ns2:Dimming/><ns2:VideoInput src=\"s\"/><ns2:AudioInput src=\"s\" eid=\"z\"/>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    ns2__ActivationBaseType* span = TopElement(doc.Root(), 0);
    // node(k) gives the state and element(k) the XML element at the same position, so a state can
    // be compared with its neighbour's element as a merge would do it.
    auto node = [span](int k) { return RunNode(span, k); };
    auto element = [span](int k) { return RunItemElement(span->__ActivationBaseType_sequence[k].__union_ActivationBaseType,
                                                         span->__ActivationBaseType_sequence[k].union_ActivationBaseType); };
    // Stop files match by file id, whatever their "eid".
    EXPECT_EQ(2, node(0)->MatchID(element(1)));
    // Identity and equality are separate questions: the two stop files are the same by file id
    // (2), yet differ in "eid".
    EXPECT_FALSE(node(0)->AttributesMatch(element(1)));
    EXPECT_TRUE(node(0)->HasId());
    // A file id of 0 counts as no identity, and GetId then answers with the fixed text "NoID".
    EXPECT_FALSE(node(2)->HasId());
    EXPECT_EQ("NoID", node(2)->GetId());
    EXPECT_EQ("x", node(0)->GetId());
    EXPECT_EQ(0, node(0)->MatchID(element(3)));
    // Delete files: the file id is the identity, the "eid" the match.
    EXPECT_FALSE(node(3)->HasId());
    EXPECT_TRUE(node(4)->HasId());
    // Both carry eid "d", so they match although their file ids are 1 and 2. The attribute
    // comparison then reports the difference.
    EXPECT_EQ(2, node(4)->MatchID(element(5)));
    EXPECT_FALSE(node(4)->AttributesMatch(element(5)));
    // Two elements without "eid" match by id in the other classes.
    EXPECT_EQ(2, node(6)->MatchID(element(7)));
    // One element has an "eid" and the other has none: the type is the same but the id differs,
    // hence 1.
    EXPECT_EQ(1, node(6)->MatchID(element(8)));
    EXPECT_TRUE(node(6)->AttributesMatch(element(7)));
    EXPECT_FALSE(node(6)->HasId());
    EXPECT_TRUE(node(8)->HasId());
    EXPECT_TRUE(node(12)->HasId());
    EXPECT_EQ("z", node(12)->GetId());

    BlankState* blank = dynamic_cast<BlankState*>(node(6));
    EXPECT_EQ(0u, blank->GetPriority());
    EXPECT_EQ(0, blank->GetBlankMode());
    EXPECT_FALSE(blank->GetClearPlaylist());
    DimmingState* dimming = dynamic_cast<DimmingState*>(node(10));
    EXPECT_EQ(0u, dimming->GetValue());
    EXPECT_EQ(0, dimming->GetDimmingMode());
    OutputState* output = dynamic_cast<OutputState*>(node(9));
    EXPECT_EQ("", output->GetPort());
    // The sum is 0 when the hour of the one and the day of the other are both 0: an absent time
    // comes back as a zeroed tm, whose day 0 is no calendar day.
    EXPECT_EQ(0, output->GetOn().tm_hour + output->GetOff().tm_mday);
    EXPECT_EQ("", dynamic_cast<StopFileState*>(node(0))->GetPlaylistId());
    EXPECT_EQ("a", dynamic_cast<StopFileState*>(node(0))->GetUniqueFilename());
    EXPECT_EQ("", dynamic_cast<DeleteFileState*>(node(3))->GetUniqueFilename());
    EXPECT_EQ(0u, dynamic_cast<DeleteFileState*>(node(3))->GetFileId());
}

// A dimming without a run count is unlimited, so the test sets the count to 1 by hand and watches
// one Advance use it up.
TEST(SimpleStates, DimmingRunsOut)
{
    ReadSchedule doc(InSpan("<ns2:Dimming/>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    DimmingState* dimming = Child<DimmingState>(doc.Root(), 0, 0);
    tm now = kNow;
    std::vector<StateInfo*> path;
    EXPECT_EQ(DimmingState::kUnlimitedRuns, dimming->runCount);
    EXPECT_TRUE(dimming->IsActive(&now, &path));
    dimming->runCount = 1;
    // The second argument is the mask of event kinds; 8 asks for dimming.
    std::unique_ptr<Event> event(dimming->GetNextEvent(1, 8, &path));
    EXPECT_TRUE(event->IsActive(&now));
    event->Advance();
    EXPECT_FALSE(dimming->GetNumberRunTimes());
    // The event asks its state each time, so an event handed out earlier turns inactive as soon as
    // the runs are gone.
    EXPECT_FALSE(event->IsActive(&now));
    // The count stays at 0.
    event->Advance();
    EXPECT_EQ(0u, dimming->runCount);
    // The three-argument form is not stopped by the count.
    EXPECT_TRUE(dimming->IsActive(&now, &path, INT32_MAX));
}

// ---------------------------------------------------------------- walks

TEST(EventWalk, RootDefaultFrequencySpanBlockPlayFile)
{
    // One blank per kind of ancestor, so that each step of the upward walk is tested alone: b1
    // below a time span, b2 a time block, b3 a frequency activation, b4 the default child of a
    // play file, b5 the schedule's default.
    ReadSchedule doc(Schedule(
        "<ns2:TimeSpan aid=\"ts\" sdt=\"2030-06-01T11:00:00\" edt=\"2030-06-01T13:00:00\" tp=\"5000\">"
        " <ns2:Blank eid=\"b1\"/></ns2:TimeSpan>"
        "<ns2:TimeBlock aid=\"tb\" st=\"11:00:00\" et=\"13:00:00\"><ns2:Blank eid=\"b2\"/></ns2:TimeBlock>"
        "<ns2:Frequency aid=\"fr\" interval=\"100\" ttl=\"PT3S\"><ns2:Blank eid=\"b3\"/></ns2:Frequency>"
        "<ns2:TimeSpan aid=\"ts2\"><ns2:PlayFile fid=\"1\" ufn=\"p.png\"><ns2:Default aid=\"pd\">"
        "  <ns2:Blank eid=\"b4\"/></ns2:Default></ns2:PlayFile></ns2:TimeSpan>"
        "<ns2:Default aid=\"d\"><ns2:Blank eid=\"b5\"/></ns2:Default>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    std::vector<StateInfo*> path;
    tm inside = kNow, outside = MakeTm(2030, 6, 1, 14);
    EventState* b1 = Child<EventState>(doc.Root(), 0, 0);
    EventState* b2 = Child<EventState>(doc.Root(), 1, 0);
    EventState* b3 = Child<EventState>(doc.Root(), 2, 0);
    // Default children are not run items, so they are reached through the parent element's own
    // ns2__Default member.
    EventState* b5 = dynamic_cast<EventState*>(RunNode(doc.Root()->ns2__Default, 0));
    PlayFileState* play = Child<PlayFileState>(doc.Root(), 3, 0);
    EventState* b4 = dynamic_cast<EventState*>(RunNode(play->Element()->ns2__Default, 0));

    EXPECT_TRUE(b1->IsActive(&inside, &path));
    EXPECT_FALSE(b1->IsActive(&outside, &path));
    // A limit at or below the span's tp passes the window untested.
    EXPECT_TRUE(b1->IsActive(&outside, &path, 5000));
    EXPECT_FALSE(b1->IsActive(&outside, &path, 5001));
    EXPECT_TRUE(b2->IsActive(&inside, &path));
    EXPECT_FALSE(b2->IsActive(&outside, &path));
    // The time block has no "tp" and so counts as 10000, which is not below the limit of 10000:
    // its window is passed untested.
    EXPECT_TRUE(b2->IsActive(&outside, &path, 10000));
    // Under a frequency activation: its flag decides.
    EXPECT_FALSE(b3->IsActive(&inside, &path));
    // A frequency activation has no window to test. Feeding it 100, its whole interval, sets the
    // flag that the walk reads.
    dynamic_cast<FrequencyActivationState*>(TopNode(doc.Root(), 2))->UpdateFrequencyCounter(100);
    EXPECT_TRUE(b3->IsActive(&inside, &path));
    // Default and play file pass; the root answers true.
    EXPECT_TRUE(b5->IsActive(&outside, &path));
    EXPECT_TRUE(b4->IsActive(&outside, &path));
    // The text runs from the node up to the root, written as "/". A play file stands in it with
    // its file name, the others with their ids.
    EXPECT_EQ("b4,pd,p.png,ts2,/", b4->GetPath(path));
    EXPECT_EQ("b1,ts,/", b1->GetPath(path));

    // A node with two parents goes the way its path names.
    b1->parents.push_back(TopNode(doc.Root(), 3));
    std::vector<StateInfo*> viaSpan{TopNode(doc.Root(), 0)}, viaOther{TopNode(doc.Root(), 3)};
    // By way of "ts" the window has closed at 13:00 and the answer is false. By way of "ts2",
    // which has no window, the same node is active at the same time.
    EXPECT_FALSE(b1->IsActive(&outside, &viaSpan));
    EXPECT_TRUE(b1->IsActive(&outside, &viaOther));
    // With two parents and an empty path no way up is chosen: the activity test answers false, and
    // GetPath below stops at the node itself.
    EXPECT_FALSE(b1->IsActive(&outside, &path));
    EXPECT_EQ("b1,ts2,/", b1->GetPath(viaOther));
    EXPECT_EQ("b1", b1->GetPath(path));
    // A cycle of parents ends the walk.
    b1->parents = {b2, b2};
    b2->parents.push_back(b1);
    std::vector<StateInfo*> loop{b1, b2, b1, b2};
    EXPECT_FALSE(b1->IsActive(&inside, &loop));
    // The links made by hand are taken back, so that the teardown meets the tree that Load built.
    b2->parents.pop_back();
    b1->parents = {TopNode(doc.Root(), 0)};
}

// ---------------------------------------------------------------- play files

TEST(PlayFileState, RunsVerificationAndEligibility)
{
    // Five play files: one without a run limit, one with two runs and a stop file as its default
    // child, the special name, the same name with a trailing space, and one with file id 0 and an
    // empty name.
    ReadSchedule doc(InSpan(
        "<ns2:PlayFile fid=\"1\" ufn=\"a.png\"/>"
        "<ns2:PlayFile fid=\"2\" ufn=\"b.png\" nrt=\"2\"><ns2:Default><ns2:StopFile fid=\"9\" ufn=\"s\"/>"
        " </ns2:Default></ns2:PlayFile>"
        "<ns2:PlayFile fid=\"3\" ufn=\"::RegularSchedule::\"/>"
        "<ns2:PlayFile fid=\"4\" ufn=\"::RegularSchedule:: \"/>"
        "<ns2:PlayFile fid=\"0\" ufn=\"\" eid=\"e\"/>"));
    ASSERT_EQ(0, doc.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* unlimited = Child<PlayFileState>(doc.Root(), 0, 0);
    PlayFileState* twice = Child<PlayFileState>(doc.Root(), 0, 1);
    EXPECT_EQ(5u, schedule.playFiles.size());
    // The name has to match exactly: the special one counts as verified with no check, the one
    // with the trailing space does not.
    EXPECT_TRUE(Child<PlayFileState>(doc.Root(), 0, 2)->IsVerified());
    EXPECT_FALSE(Child<PlayFileState>(doc.Root(), 0, 3)->IsVerified());
    // Its "eid" does not help: without a file id and a name a play file has no identity.
    EXPECT_FALSE(Child<PlayFileState>(doc.Root(), 0, 4)->HasId());

    std::vector<StateInfo*> path;
    EXPECT_EQ(nullptr, unlimited->GetNextEvent(1, 1, &path));  // not verified
    schedule.allPlayFilesVerified = 1;
    std::unique_ptr<Event> first(unlimited->GetNextEvent(1, 1, &path));
    ASSERT_TRUE(first);
    EXPECT_EQ(1u, first->GetWrapperType());
    // The schedule-wide flag goes off again, so the requests below rest on the flags of the single
    // files.
    schedule.allPlayFilesVerified = 0;
    unlimited->SetVerifiedStatus(true);
    twice->SetVerifiedStatus(true);

    // Without nrt the runs never run out.
    unlimited->remainingRuns = 1;
    // A count of 1 would reach 0 here. Since the element has no "nrt", Advance sets the unlimited
    // value again.
    first->Advance();
    EXPECT_EQ(PlayFileState::kUnlimitedRuns, unlimited->remainingRuns);

    // nrt 2: two plays, then the request goes to the default child.
    for (int play = 0; play < 2; ++play) {
        // Each play is a request of its own, numbered 2 and 3.
        std::unique_ptr<Event> event(twice->GetNextEvent(play + 2, 1, &path));
        ASSERT_TRUE(event);
        event->Advance();
    }
    EXPECT_FALSE(twice->GetNumberRunTimes());
    tm now = kNow;
    EXPECT_FALSE(twice->IsActive(&now, &path));
    // With its runs used up the play file passes the request to its default child. That child
    // holds a stop file only, so kind 1 finds nothing and kind 2 finds the stop file.
    EXPECT_EQ(nullptr, twice->GetNextEvent(9, 1, &path));
    std::unique_ptr<Event> stop(twice->GetNextEvent(9, 2, &path));
    ASSERT_TRUE(stop);
    EXPECT_EQ(2u, stop->GetWrapperType());
    // An exhausted play file stays at 0.
    twice->Advance(path, nullptr);
    EXPECT_EQ(0u, twice->remainingRuns);

    // A sequence of one play-file event with the request's path.
    std::vector<StateInfo*> requestPath{twice};
    // Three are wanted, but a play file gives a sequence of one. The event carries a copy of the
    // path it was asked with, here a path that does not even contain its own node.
    std::unique_ptr<EventWrappers::Events> events(unlimited->GetNextEvents(3, 1, requestPath));
    ASSERT_EQ(1, events->GetSize());
    EXPECT_EQ(requestPath, events->GetEvent(0)->GetStatePath());
    EXPECT_EQ(nullptr, unlimited->GetNextEvents(3, 2, requestPath));
}

TEST(PlayFileState, GettersAndDefaults)
{
    // The first play file has none of the optional attributes and shows the defaults; the other
    // two show values read from the document.
    ReadSchedule doc(InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a.png\"/>"
                            "<ns2:PlayFile fid=\"2\" ufn=\"b\" tdur=\"PT2S\" fp=\"low\" edt=\"2030-06-01T12:00:00\"/>"
                            "<ns2:PlayFile fid=\"3\" ufn=\"c\" tdur=\"PT1M\" fs=\"4\" tp=\"-5\"/>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* bare = Child<PlayFileState>(doc.Root(), 0, 0);
    // An absent "fp" reads as 1 and "low" as 0, so absent and low are not the same.
    EXPECT_EQ(1, bare->GetFilePriority());
    EXPECT_EQ(0u, bare->GetFileSize());
    EXPECT_EQ(10000, bare->GetTp());
    EXPECT_EQ(0, bare->GetExpirationDateTime());
    EXPECT_EQ(0, bare->GetTransitionDurationInMs());
    // The six texts are joined, so one comparison proves that each of them is empty.
    EXPECT_EQ("", bare->GetActivationPriority() + bare->GetFileHash() + bare->GetPlaylistId()
                      + bare->GetMediaLinkEntryUrl() + bare->GetTransitionName() + bare->GetTransitionDirection());
    EXPECT_EQ("a.png", bare->GetId());
    PlayFileState* second = Child<PlayFileState>(doc.Root(), 0, 1);
    EXPECT_EQ(2000, second->GetTransitionDurationInMs());
    EXPECT_EQ(0, second->GetFilePriority());
    EXPECT_EQ(Seconds(2030, 6, 1, 12), second->GetExpirationDateTime());
    PlayFileState* third = Child<PlayFileState>(doc.Root(), 0, 2);
    EXPECT_EQ(60000, third->GetTransitionDurationInMs());
    // A negative tp is taken over as it stands, without being raised to 0.
    EXPECT_EQ(-5, third->GetTp());

    // The event forwards, and answers defaults once the state is gone.
    std::vector<StateInfo*> path;
    PlayFileEvent event(third, path);
    EXPECT_EQ(3u, event.GetFileId());
    EXPECT_EQ(4u, event.GetFileSize());
    EXPECT_EQ(1u, event.GetNumberRunTimes());
    // Both fields start with values that mark them as not yet computed. GetDuration and the
    // activity test fill them in.
    EXPECT_EQ(PlayFileEvent::kTpNotComputed, event.effectiveTp);
    EXPECT_EQ(-1, event.lastDuration);
    // Disposing the node cuts the event off from it. An event may outlive its state, so its
    // getters have to answer with defaults and not follow the old pointer.
    third->Dispose(&schedule);
    EXPECT_FALSE(event.IsValid());
    EXPECT_EQ(0u, event.GetFileId());
    EXPECT_EQ(0, event.GetFilePriority());
    EXPECT_EQ(10000, event.GetTp());
    EXPECT_EQ("", event.GetUniqueFilename());
    EXPECT_EQ(0, event.GetDuration());
    EXPECT_EQ(0, event.GetTransitionDurationInMs());
    EXPECT_FALSE(event.IsActive(kNow, kNow));
    // A setter on an event that has been cut off must not reach the node any more, although the
    // node's memory still exists here.
    event.SetVerifiedStatus(true);
    EXPECT_FALSE(third->verified);
    // Dispose also took the node out of the schedule's register, which held three play files.
    EXPECT_EQ(2u, schedule.playFiles.size());
    // Disposed twice: nothing more happens; the owner deletes the node.
    third->Dispose(&schedule);
    delete third;
}

TEST(PlayFileState, MatchAndMergeWithTheDefaultChild)
{
    // Tests identity first and then a merge in both directions: "a" gains a default child and "b"
    // loses its own.
    ReadSchedule oldDoc(InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" eid=\"x\"/>"
                               "<ns2:PlayFile fid=\"2\" ufn=\"b\"><ns2:Default><ns2:Blank/></ns2:Default></ns2:PlayFile>"));
    ReadSchedule newDoc(InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" eid=\"y\" tp=\"3\" edt=\"2031-01-01T00:00:00\">"
                               " <ns2:Default><ns2:Blank/></ns2:Default></ns2:PlayFile>"
                               "<ns2:PlayFile fid=\"2\" ufn=\"b\"/>"
                               "<ns2:StopFile fid=\"1\" ufn=\"a\"/>"
                               "<ns2:PlayFile fid=\"1\" ufn=\"a\" eid=\"x\" edt=\"2031-01-01T00:00:00\" tp=\"3\"/>"
                               "<ns2:PlayFile fid=\"1\" ufn=\"a\" eid=\"x\" dur=\"PT1S\"/>"
                               "<ns2:PlayFile fid=\"1\" ufn=\"a\" eid=\"x\" fh=\"\"/>"));
    TreeSchedule schedule;
    schedule.Load(oldDoc.Root(), kNow);
    PlayFileState* a = Child<PlayFileState>(oldDoc.Root(), 0, 0);
    PlayFileState* b = Child<PlayFileState>(oldDoc.Root(), 0, 1);
    ns2__ActivationBaseType* fresh = TopElement(newDoc.Root(), 0);
    auto element = [fresh](int k) { return RunItemElement(fresh->__ActivationBaseType_sequence[k].__union_ActivationBaseType,
                                                          fresh->__ActivationBaseType_sequence[k].union_ActivationBaseType); };
    // File id and name are the same, so this is a full match although "eid" changes from "x" to
    // "y". The stop file with the same values is of another type and gives 0.
    EXPECT_EQ(2, a->MatchID(element(0)));
    EXPECT_EQ(0, a->MatchID(element(2)));
    EXPECT_EQ(1, a->MatchID(element(1)));
    EXPECT_TRUE(a->AttributesMatch(element(3)));   // edt and tp are not compared
    EXPECT_FALSE(a->AttributesMatch(element(4)));  // dur
    EXPECT_FALSE(a->AttributesMatch(element(5)));  // fh present against absent

    // A new default child gets its node; a dropped one goes.
    ns2__PlayFileType* newA = static_cast<ns2__PlayFileType*>(element(0));
    ns2__PlayFileType* newB = static_cast<ns2__PlayFileType*>(element(1));
    a->MergeBranch(newA, &schedule);
    // The node itself moves to the new element, so pointers held to it stay good.
    EXPECT_EQ(a, newA->GetStateInfo());
    ASSERT_NE(nullptr, newA->ns2__Default->GetStateInfo());
    // The new child must point back to the merged node, or the upward walk would end at the child.
    EXPECT_EQ(a, newA->ns2__Default->GetStateInfo()->parents[0]);
    EXPECT_EQ(3, a->GetTp());
    // The old element had no expiration, so the merge had to create the range, not just move its
    // end.
    ASSERT_NE(nullptr, a->dateTimeRange);
    StateInfo* oldChild = b->DefaultChild();
    ASSERT_NE(nullptr, oldChild);
    b->MergeBranch(newB, &schedule);
    EXPECT_EQ(nullptr, b->DefaultChild());
    // The old element must forget the deleted child, or taking down the old document would meet a
    // dangling pointer. Tag 7 stands for a play file in the run's union.
    EXPECT_EQ(nullptr, static_cast<ns2__PlayFileType*>(RunItemElement(7, oldDoc.Root()->union_ScheduleType
        .__union_ScheduleType_.__union_ScheduleType_[0].union_ScheduleType_.ns2__TimeSpan
        ->__ActivationBaseType_sequence[1].union_ActivationBaseType))->ns2__Default->GetStateInfo());
    // The moved nodes go with the new document.
    for (PlayFileState* node : {a, b}) {
        node->Dispose(&schedule);
        delete node;
    }
    EXPECT_TRUE(schedule.playFiles.empty());
}

// ---------------------------------------------------------------- duration

namespace {

struct DurationCase
{
    const char* hold;      // MinHoldTime attributes, or null
    const char* parent;    // the element around the play file
    const char* play;      // play-file attributes
    int32_t duration;
    int32_t tp;
};

// The duration of the one play file of a schedule at kNow.
void CheckDuration(const DurationCase& row)
{
    std::string parent = row.parent;
    // The closing tag comes from the opening one: the text between "<" and the first space, so
    // "<ns2:TimeSpan edt=..." gives "</ns2:TimeSpan>". A parent row therefore needs at least one
    // attribute.
    const std::string close = "</" + parent.substr(1, parent.find(' ') - 1) + ">";
    std::string body = parent + "<ns2:PlayFile fid=\"1\" ufn=\"a\" " + row.play + "/>" + close;
    if (row.hold != nullptr)
        body += std::string("<ns2:MinHoldTime ") + row.hold + "/>";
    ReadSchedule doc(Schedule(body));
    ASSERT_EQ(0, doc.Status()) << body;
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* play = Child<PlayFileState>(doc.Root(), 0, 0);
    ASSERT_NE(nullptr, play);
    // The empty path is fine because the play file has one parent.
    PlayFileEvent event(play, std::vector<StateInfo*>());
    EXPECT_EQ(row.duration, event.GetDuration()) << body;
    // effectiveTp is set while GetDuration runs, so it can be checked only after that call. It
    // tells whose tp decided the duration.
    EXPECT_EQ(row.tp, event.effectiveTp) << body;
    EXPECT_EQ(Seconds(2030, 6, 1, 12), event.durationTime);
}

} // namespace

// An end is inclusive and adds a second: four seconds to the end give 5000 ms, one minute 61000.
// An ancestor cuts a given duration only if its tp is lower than the file's 10000. That is why the
// first span, with the same default, leaves 10 seconds alone and the one with 5000 cuts them to 5.
TEST(PlayFileDuration, Rows)
{
    // A frequency activation has no end in time, so it puts no bound on the duration.
    const char* none = "<ns2:Frequency interval=\"1\">";
    const char* spanEnds4 = "<ns2:TimeSpan edt=\"2030-06-01T12:00:04\">";
    const char* strongSpanEnds4 = "<ns2:TimeSpan edt=\"2030-06-01T12:00:04\" tp=\"5000\">";
    const char* blockEnds60 = "<ns2:TimeBlock st=\"11:00:00\" et=\"12:01:00\">";
    // The end is 43.5 days away, 3758400000 ms, which no longer fits into 32 bits and is clamped
    // to INT32_MAX.
    const char* farSpan = "<ns2:TimeSpan edt=\"2030-07-15T00:00:00\" tp=\"5000\">";
    // A minimum hold counts when its tp is below the file's: 30 seconds at 5000 replace the 10,
    // while without "tp" they do not. With a span at 5000 and a hold at 1000, the span first cuts
    // to 5 seconds and the hold then raises the result to 8.
    const DurationCase rows[] = {
        {nullptr, none, "dur=\"PT10S\"", 10000, 10000},
        {nullptr, spanEnds4, "dur=\"PT10S\"", 10000, 10000},
        {nullptr, strongSpanEnds4, "dur=\"PT10S\"", 5000, 10000},
        {nullptr, blockEnds60, "", 61000, 10000},
        {nullptr, none, "", INT32_MAX, 10000},
        {nullptr, blockEnds60, "edt=\"2030-06-01T13:00:00\"", 61000, 10000},
        {nullptr, none, "dur=\"PT0S\"", 0, 10000},
        {"dur=\"PT30S\" tp=\"5000\"", none, "dur=\"PT10S\"", 30000, 5000},
        {"dur=\"PT30S\"", none, "dur=\"PT10S\"", 10000, 10000},
        {"dur=\"PT30S\"", none, "", 0, 10000},
        {"dur=\"PT8S\" tp=\"1000\"", strongSpanEnds4, "dur=\"PT10S\"", 8000, 1000},
        {nullptr, farSpan, "", INT32_MAX, 10000},
        // The expiration counts with a minimum hold: one hour and a second.
        {"dur=\"PT30S\" tp=\"20000\"", none, "edt=\"2030-06-01T13:00:00\"", 3601000, 10000},
    };
    for (const DurationCase& row : rows)
        CheckDuration(row);
}

TEST(PlayFileDuration, SharedParentWithoutAPathIsZero)
{
    ReadSchedule doc(Schedule("<ns2:TimeSpan><ns2:PlayFile fid=\"1\" ufn=\"a\" dur=\"PT5S\"/></ns2:TimeSpan>"
                              "<ns2:TimeSpan/>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* play = Child<PlayFileState>(doc.Root(), 0, 0);
    // A second parent makes an empty path ambiguous.
    play->parents.push_back(TopNode(doc.Root(), 1));
    int32_t now = 0, tp = 0;
    std::vector<StateInfo*> empty, chosen{TopNode(doc.Root(), 1)};
    // With no way up to choose, the duration is 0. The tp is still written: it goes from 0 to the
    // default 10000.
    EXPECT_EQ(0, play->GetDuration(&empty, now, tp));
    EXPECT_EQ(10000, tp);
    // The path names the second span, which has no end, so the file's own 5 seconds stand.
    EXPECT_EQ(5000, play->GetDuration(&chosen, now, tp));
    // The extra link is removed before the schedule takes the tree down.
    play->parents.pop_back();
}

TEST(PlayFileDuration, PlaceholdersBoundTheDuration)
{
    ReadSchedule doc(Schedule("<ns2:Frequency><ns2:PlayFile fid=\"1\" ufn=\"a\" dur=\"PT10S\"/></ns2:Frequency>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* play = Child<PlayFileState>(doc.Root(), 0, 0);
    // Builds a placeholder without an element, its tp and duration set by hand. The deactivate
    // time is the largest possible, so the placeholder itself stays active.
    auto placeholder = [](int32_t tp, int64_t duration) {
        auto* e = new EventWrappers::SelfContainedPlayFileEvent(static_cast<const ns2__PlayFileType*>(nullptr));
        e->tp = tp;
        e->duration = duration;
        e->SetDeactivateTime(INT32_MAX);
        return e;
    };
    struct Row { int32_t firstTp; int32_t secondTp; const char* dur; int64_t expected; };
    // The placeholders' durations add up to 3000 + 4000 = 7000 ms. This sum is an upper bound if
    // the first one's tp is lower than the file's 10000: 10 seconds are cut to 7, while 6 seconds
    // stay. An equal tp does not cut.
    const Row rows[] = {
        {5000, 10000, "PT10S", 7000},
        {5000, 10000, "PT6S", 6000},
        {10000, 1, "PT10S", 10000},  // only the first placeholder's tp counts
        {20000, 1, "PT10S", 10000},
    };
    for (const Row& row : rows) {
        *play->Element()->dur = row.dur;
        PlayFileEvent event(play, std::vector<StateInfo*>());
        event.placeholders.push_back(placeholder(row.firstTp, 3000));
        event.placeholders.push_back(placeholder(row.secondTp, 4000));
        EXPECT_EQ(row.expected, event.GetDuration()) << row.firstTp << " " << row.dur;
    }
    *play->Element()->dur = "PT10S";

    // The activity test recomputes when its second time is not the last
    // computation's, and after ScheduleUpdated.
    play->SetVerifiedStatus(true);
    // Without this flag the frequency activation above the file would make the event inactive
    // whatever its duration.
    dynamic_cast<FrequencyActivationState*>(TopNode(doc.Root(), 0))->active = true;
    PlayFileEvent event(play, std::vector<StateInfo*>());
    tm later = MakeTm(2030, 6, 1, 13);
    EXPECT_TRUE(event.IsActive(kNow, later));
    EXPECT_EQ(10000, event.effectiveTp);
    // The value -7 serves as a marker: a new computation overwrites it with 10000, and if none
    // takes place it stays.
    event.lastDuration = -7;
    // The computation is stamped with the schedule's clock, noon, and not with the time passed in.
    // One o'clock therefore never equals the stamp, and the duration is computed again.
    EXPECT_TRUE(event.IsActive(kNow, later));
    EXPECT_EQ(10000, event.lastDuration);
    event.lastDuration = -7;
    // Noon equals the stamp, so the stored result is used and the marker survives.
    EXPECT_TRUE(event.IsActive(kNow, kNow));
    EXPECT_EQ(-7, event.lastDuration);
    event.ScheduleUpdated();
    EXPECT_TRUE(event.IsActive(kNow, kNow));
    EXPECT_EQ(10000, event.lastDuration);
    event.placeholders.push_back(placeholder(1, 1));
    event.placeholders.back()->placeholders.clear();
    // A deactivate time of 0 lies in the past, and one inactive placeholder is enough to make the
    // whole event inactive.
    static_cast<EventWrappers::SelfContainedPlayFileEvent*>(event.placeholders.back())->SetDeactivateTime(0);
    EXPECT_FALSE(event.IsActive(kNow, kNow));
}

// ---------------------------------------------------------------- window

TEST(PlayFileWindow, ExpirationRows)
{
    ReadSchedule doc(InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\"/>"
                            "<ns2:PlayFile fid=\"2\" ufn=\"b\" edt=\"2030-06-15T12:00:00\"/>"
                            "<ns2:PlayFile fid=\"3\" ufn=\"c\" edt=\"2030-06-15T23:59:59\"/>"
                            "<ns2:PlayFile fid=\"4\" ufn=\"d\" edt=\"2030-06-15T00:00:00\"/>"
                            "<ns2:PlayFile fid=\"5\" ufn=\"e\" edt=\"1970-01-01T00:00:00\"/>"
                            "<ns2:PlayFile fid=\"6\" ufn=\"f\"><ns2:Default/></ns2:PlayFile>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* open = Child<PlayFileState>(doc.Root(), 0, 0);
    // Without an expiration there is no range: the file is active at the lowest and the highest
    // time and has no moment at which to be looked at again.
    EXPECT_TRUE(open->IsActive(0));
    EXPECT_TRUE(open->IsActive(INT32_MAX));
    EXPECT_TRUE(open->GetActivationTimes().empty());

    PlayFileState* noon = Child<PlayFileState>(doc.Root(), 0, 1);
    const int32_t end = Seconds(2030, 6, 15, 12);
    // The end belongs to the window: 12:00:00 is still active, one second later is not. There is
    // no start, so time 0 is active too.
    EXPECT_TRUE(noon->IsActive(end));
    EXPECT_TRUE(noon->IsActive(0));
    EXPECT_FALSE(noon->IsActive(end + 1));
    // The activation times are seconds of the day at which the state can change, one past the
    // inclusive end: 43200 + 1 for noon.
    EXPECT_EQ(std::vector<int32_t>{12 * 3600 + 1}, noon->GetActivationTimes());
    // 23:59:59 is second 86399, so the change falls on 86400. The value is not wrapped to 0 of the
    // next day.
    EXPECT_EQ(std::vector<int32_t>{86400}, Child<PlayFileState>(doc.Root(), 0, 2)->GetActivationTimes());
    EXPECT_EQ(std::vector<int32_t>{1}, Child<PlayFileState>(doc.Root(), 0, 3)->GetActivationTimes());
    EXPECT_FALSE(Child<PlayFileState>(doc.Root(), 0, 4)->IsActive(0));

    // The result says whether the state changed, so a second call at the same time answers false.
    EXPECT_TRUE(noon->ReEvaluateActivation(end + 1));
    EXPECT_FALSE(noon->active);
    EXPECT_FALSE(noon->ReEvaluateActivation(end + 1));

    // A new expiration moves only the end of the same range.
    TimeRange* range = noon->dateTimeRange;
    *noon->Element()->edt = "2030-06-16T12:00:00";
    // The range object is kept and its end rewritten, so a pointer held to it stays valid.
    noon->InitDateTimeRange();
    EXPECT_EQ(range, noon->dateTimeRange);
    EXPECT_EQ(0, range->GetStart());
    EXPECT_EQ(Seconds(2030, 6, 16, 12), range->GetEnd());

    // The default child is built once.
    PlayFileState* withChild = Child<PlayFileState>(doc.Root(), 0, 5);
    StateInfo* child = withChild->DefaultChild();
    ASSERT_NE(nullptr, child);
    // Load has built the child already. Calling this again must neither replace it nor enter the
    // parent a second time.
    withChild->InitializeChildren(&schedule);
    EXPECT_EQ(child, withChild->DefaultChild());
    EXPECT_EQ(1u, child->parents.size());
}

TEST(PlayFileWindow, TheNotifierClosesAndABackwardStepReopens)
{
    ReadSchedule doc(InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" edt=\"2030-06-01T12:30:00\"/>"
                            "<ns2:PlayFile fid=\"2\" ufn=\"b\" edt=\"2030-06-01T11:00:00\"/>"));
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* play = Child<PlayFileState>(doc.Root(), 0, 0);
    // Registration evaluates at once: an expired play file starts inactive.
    EXPECT_FALSE(Child<PlayFileState>(doc.Root(), 0, 1)->active);
    EXPECT_TRUE(play->active);
    // The clock is set to one second past the expiration, the first moment at which the file is
    // inactive. The call returns true because an activation changed.
    EXPECT_TRUE(schedule.UpdateTime(MakeTm(2030, 6, 1, 12, 30, 1)));
    EXPECT_FALSE(play->active);
    // The window is evaluated anew for the given time, so a clock set back to 12:10 lies inside it
    // again.
    schedule.UpdateTime(MakeTm(2030, 6, 1, 12, 10));
    EXPECT_TRUE(play->active);
}

// ---------------------------------------------------------------- updates

TEST(PlayFileUpdates, AlertEntries)
{
    ReadSchedule doc(InSpan("<ns2:PlayFile fid=\"7\" ufn=\"a\" fs=\"3\" fh=\"h\" mle=\"doc\" dur=\"PT15S\""
                            " edt=\"2030-06-01T13:00:00\"/>"
                            "<ns2:PlayFile fid=\"8\" ufn=\"b\"/>"));
    // The entries are applied in turn. The first three are for file 7: equal values, changed
    // values, and no expiration. The fourth is for file 8, whose element has nothing but an id and
    // a name.
    ReadAlerts alerts("<ns4:GetAlertsResponse " NS4_DECL ">"
                      "<ns4:plt po=\"1\" pid=\"1\" mid=\"7\" fs=\"3\" fn=\"a\" fh=\"h\" dur=\"15\" ed=\"06/01/2030 13:00:00\"/>"
                      "<ns4:plt po=\"1\" pid=\"1\" mid=\"7\" fs=\"9\" fn=\"a2\" fh=\"h2\" dur=\"0.00\""
                      " ed=\"06/02/2030 13:00:00\" mle=\"m\"/>"
                      "<ns4:plt po=\"1\" pid=\"1\" mid=\"7\" fs=\"9\" fn=\"a2\" fh=\"h2\" dur=\"20\"/>"
                      "<ns4:plt po=\"1\" pid=\"1\" mid=\"8\" fs=\"1\" fn=\"b\" fh=\"x\" dur=\"5\" mle=\"n\"/>"
                      "</ns4:GetAlertsResponse>");
    ASSERT_EQ(0, alerts.Status());
    TreeSchedule schedule;
    schedule.Load(doc.Root(), kNow);
    PlayFileState* a = Child<PlayFileState>(doc.Root(), 0, 0);
    PlayFileState* b = Child<PlayFileState>(doc.Root(), 0, 1);
    const std::vector<ns4__pltType*>& plt = alerts.Root()->ns4__plt;

    // The same values: fs written anyway, nothing else moves.
    TimeRange* range = a->dateTimeRange;
    // The entry writes the same values in another form: "15" stands for "PT15S", and "06/01/2030"
    // puts the month first. Comparing them must not report a change.
    a->UpdatePlayFile(plt[0], &schedule);
    EXPECT_EQ(3u, *a->Element()->fs);
    // The owns flags mark values that were allocated by an update and not by the parser. Here the
    // parser's own value was overwritten in place, so there is nothing extra to free.
    EXPECT_FALSE(a->Element()->ownsFs);
    EXPECT_EQ("PT15S", *a->Element()->dur);
    EXPECT_EQ(range, a->dateTimeRange);
    EXPECT_EQ(nullptr, a->Element()->mle);  // the entry has none

    // "0.00" keeps the duration; a later expiration moves only the end.
    a->UpdatePlayFile(plt[1], &schedule);
    EXPECT_EQ("a2", a->Element()->ufn);
    EXPECT_EQ("h2", *a->Element()->fh);
    EXPECT_EQ("m", *a->Element()->mle);
    // The previous update had cleared the media link, so this one has to be allocated and the
    // element becomes its owner.
    EXPECT_TRUE(a->Element()->ownsMle);
    EXPECT_EQ("PT15S", *a->Element()->dur);
    EXPECT_EQ(range, a->dateTimeRange);
    // The pointer taken at the start is still good, and it shows the new end.
    EXPECT_EQ(Seconds(2030, 6, 2, 13), range->GetEnd());
    EXPECT_TRUE(a->active);

    // No expiration: the window goes, the node is active for good; the
    // created media link is freed.
    a->UpdatePlayFile(plt[2], &schedule);
    // A bare number of seconds is stored in the form the schedule uses: "20" becomes "PT20S".
    EXPECT_EQ("PT20S", *a->Element()->dur);
    // The expiration becomes an empty text and not null; an empty one counts as none.
    EXPECT_EQ("", *a->Element()->edt);
    EXPECT_EQ(nullptr, a->dateTimeRange);
    EXPECT_EQ(nullptr, a->Element()->mle);
    // 3 June lies past the former end of 2 June, 13:00. The false result shows that the file is no
    // longer among the activations the clock acts on.
    EXPECT_FALSE(schedule.UpdateTime(MakeTm(2030, 6, 3)));
    EXPECT_TRUE(a->active);

    // An element without values gets created ones, freed with it.
    b->UpdatePlayFile(plt[3], &schedule);
    EXPECT_TRUE(b->Element()->ownsFs && b->Element()->ownsFh && b->Element()->ownsMle && b->Element()->ownsDur
                && b->Element()->ownsEdt);
    // This entry has no expiration either, yet the attribute is created and left empty, so the
    // file stays active without a window.
    EXPECT_EQ("", *b->Element()->edt);
    EXPECT_EQ("PT5S", *b->Element()->dur);
    EXPECT_EQ(nullptr, b->dateTimeRange);
    EXPECT_TRUE(b->active);
}

// Each of the four pairs changes something different: the duration, the hash with the run count, a
// run count that goes while an expiration comes, and a run count of 0 in place of none.
TEST(PlayFileUpdates, MergedDocuments)
{
    ReadSchedule oldDoc(InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" fh=\"h\" dur=\"PT1S\" nrt=\"3\"/>"
                               "<ns2:PlayFile fid=\"2\" ufn=\"b\" nrt=\"3\" edt=\"2030-06-01T13:00:00\"/>"
                               "<ns2:PlayFile fid=\"3\" ufn=\"c\" nrt=\"3\"/>"
                               "<ns2:PlayFile fid=\"4\" ufn=\"d\"/>"));
    ReadSchedule newDoc(InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" fh=\"h\" dur=\"PT2S\" nrt=\"3\"/>"
                               "<ns2:PlayFile fid=\"2\" ufn=\"b\" fh=\"h\" nrt=\"5\" edt=\"2030-06-01T13:00:00\"/>"
                               "<ns2:PlayFile fid=\"3\" ufn=\"c\" edt=\"2030-06-01T11:00:00\"/>"
                               "<ns2:PlayFile fid=\"4\" ufn=\"d\" nrt=\"0\"/>"));
    TreeSchedule schedule;
    schedule.Load(oldDoc.Root(), kNow);
    std::vector<PlayFileState*> nodes;
    for (int k = 0; k < 4; ++k) {
        nodes.push_back(Child<PlayFileState>(oldDoc.Root(), 0, k));
        nodes.back()->SetVerifiedStatus(true);
    }
    nodes[0]->remainingRuns = 2;  // one play
    TimeRange* range = nodes[1]->dateTimeRange;
    // An event handed out before the merge. Its stored tp is set to 5, so that a reset by the
    // merge can be seen.
    PlayFileEvent live(nodes[1], std::vector<StateInfo*>());
    live.effectiveTp = 5;
    ns2__ActivationBaseType* fresh = TopElement(newDoc.Root(), 0);
    for (int k = 0; k < 4; ++k)
        nodes[static_cast<size_t>(k)]->MergeBranch(
            fresh->__ActivationBaseType_sequence[k].union_ActivationBaseType.ns2__PlayFile, &schedule);
    EXPECT_TRUE(nodes[0]->verified);       // another dur only
    // One of three runs had been played. A merge that leaves "nrt" alone must not give that run
    // back.
    EXPECT_EQ(2u, nodes[0]->remainingRuns);
    EXPECT_FALSE(nodes[1]->verified);      // fh absent against present
    // "nrt" went from 3 to 5, so the count starts afresh at the new value.
    EXPECT_EQ(5u, nodes[1]->remainingRuns);
    EXPECT_EQ(range, nodes[1]->dateTimeRange);  // equal edt: untouched
    EXPECT_EQ(PlayFileEvent::kTpNotComputed, live.effectiveTp);
    // The limit of 3 is gone from the new element, so the rest of the old count is dropped too.
    EXPECT_EQ(PlayFileState::kUnlimitedRuns, nodes[2]->remainingRuns);
    EXPECT_FALSE(nodes[2]->active);        // a new, past expiration
    EXPECT_EQ(PlayFileState::kUnlimitedRuns, nodes[3]->remainingRuns);  // absent to 0: unchanged
    for (PlayFileState* node : nodes) {
        // The nodes now hang on the elements of newDoc, so they are disposed and deleted here,
        // while the schedule they sign off from still exists.
        node->Dispose(&schedule);
        delete node;
    }
}

// The tp that decided the duration becomes the limit of the upward walk, so a strong minimum hold
// also keeps the file active beyond the window of a weaker ancestor.
TEST(PlayFileDuration, TheDecidingTpLimitsTheActivityTest)
{
    const char* body = "<ns2:TimeSpan sdt=\"2030-06-01T11:00:00\" edt=\"2030-06-01T12:00:04\" tp=\"5000\">"
                       "<ns2:PlayFile fid=\"1\" ufn=\"a\" dur=\"PT10S\"/></ns2:TimeSpan>";
    struct Row { const char* hold; int32_t tp; bool activeLater; };
    const Row rows[] = {
        {"<ns2:MinHoldTime dur=\"PT8S\" tp=\"1000\"/>", 1000, true},  // the span is not tested
        {"", 10000, false},
    };
    for (const Row& row : rows) {
        ReadSchedule doc(Schedule(std::string(body) + row.hold));
        ASSERT_EQ(0, doc.Status());
        TreeSchedule schedule;
        schedule.Load(doc.Root(), kNow);
        PlayFileState* play = Child<PlayFileState>(doc.Root(), 0, 0);
        play->SetVerifiedStatus(true);
        PlayFileEvent event(play, std::vector<StateInfo*>());
        // The first time, 13:00, is tested and the second is the moment of the computation. With
        // the hold the limit is 1000, so the span's 5000 is not below it and its end at 12:00:04
        // is ignored. Without the hold the limit is 10000 and the closed span answers false.
        EXPECT_EQ(row.activeLater, event.IsActive(MakeTm(2030, 6, 1, 13), kNow)) << row.hold;
        EXPECT_EQ(row.tp, event.effectiveTp);
        // At noon the span is open, so both rows are active and the difference above comes from
        // the window alone.
        EXPECT_TRUE(event.IsActive(kNow, kNow));
    }
}

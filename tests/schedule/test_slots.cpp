// Advertising slots and sub-slots built from documents: fractions of the
// shares, the plan a slot computes (distribution or weighted rotation) and
// the turns it plays, against the reference model in slot_model.py for the
// worked examples and a few hundred random slots; merges and resets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "gsoapgenerated/soapStub.h"
#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/SlotState.h"
#include "schedule/SubSlotState.h"
#include "tests/schedule/PythonLines.h"
#include "tests/schedule/StateTree.h"

namespace {

const tm kNow = MakeTm(2030, 6, 1, 12, 0, 0);

struct SubSlotSpec
{
    int exp;
    std::string pct;  // "-": absent
};

struct SlotConfig
{
    int exp;
    std::vector<SubSlotSpec> subs;
};

// "CFG 60 1:50 1:-" back into a configuration.
SlotConfig ParseConfig(const std::string& line)
{
    std::istringstream in(line.substr(4));
    SlotConfig config{0, {}};
    in >> config.exp;
    std::string item;
    while (in >> item) {
        const size_t colon = item.find(':');
        config.subs.push_back({std::stoi(item.substr(0, colon)), item.substr(colon + 1)});
    }
    return config;
}

// An advertising schedule of one block with one slot; sub-slot k plays the
// file with id k + 1.
std::string SlotDocument(const SlotConfig& config, const std::string& extra = "")
{
    std::string body = "<ns2:AdTimeBlock msd=\"PT30S\" atbid=\"b\"><ns2:Slot sid=\"s\" exp=\"" +
                       std::to_string(config.exp) + "\">";
    for (size_t k = 0; k < config.subs.size(); ++k) {
        body += "<ns2:SubSlot sid=\"x" + std::to_string(k) + "\" exp=\"" + std::to_string(config.subs[k].exp) + "\"";
        if (config.subs[k].pct != "-")
            body += " pct=\"" + config.subs[k].pct + "\"";
        body += "><ns2:PlayFile fid=\"" + std::to_string(k + 1) + "\" ufn=\"f" + std::to_string(k + 1) +
                "\"/></ns2:SubSlot>";
    }
    return Schedule(body + "</ns2:Slot>" + extra + "</ns2:AdTimeBlock>");
}

SlotState* SlotOf(ns2__ScheduleType* root, size_t block = 0, size_t slot = 0)
{
    ns2__AdTimeBlockType* element = (*root->union_ScheduleType.ns2__AdTimeBlock)[block];
    return dynamic_cast<SlotState*>(element->ns2__Slot[slot]->GetStateInfo());
}

// The turn's sub-slot as the model names it: its index, or '.' for none.
std::string Turn(SlotState* slot, int query)
{
    std::unique_ptr<EventWrappers::Event> event(slot->GetNextEvent(query, 0xFFFFFFFF));
    auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(event.get());
    return play != nullptr ? std::to_string(play->GetFileId() - 1) : ".";
}

// The plan in the model's notation.
std::string Plan(SlotState* slot)
{
    auto name = [](SubSlotState* s) {
        return s == nullptr ? std::string(".") : s->IsUnsold() ? std::string("u") : std::to_string(s->GetPriority());
    };
    std::string text;
    if (slot->useDistribution) {
        text = "D " + std::to_string(slot->distribution.size()) + " ";
        if (slot->distribution.empty())
            text += "-";
        for (size_t k = 0; k < slot->distribution.size(); ++k)
            text += (k ? "," : "") + name(slot->distribution[k]);
    } else {
        text = "R ";
        for (size_t k = 0; k < slot->subSlots.size(); ++k)
            text += (k ? "," : "") + name(slot->subSlots[k]);
    }
    return text;
}

// Builds the slot of the configuration, plays 100 turns (each a new
// request followed by the commit) and compares plan and turns with the
// model's lines.
void CompareWithModel(const std::string& cfg, const std::string& plan, const std::string& picks)
{
    const SlotConfig config = ParseConfig(cfg);
    ReadSchedule doc(SlotDocument(config));
    ASSERT_EQ(0, doc.Status()) << cfg;
    TreeSchedule schedule;
    schedule.allPlayFilesVerified = 1;
    schedule.Load(doc.Root(), kNow);
    SlotState* slot = SlotOf(doc.Root());
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(plan.substr(5), Plan(slot)) << cfg;
    std::string turns;
    for (int step = 0; step < 100; ++step) {
        turns += (step ? "," : "") + Turn(slot, 1000 + step);
        slot->Advance();
    }
    EXPECT_EQ(picks.substr(6), turns) << cfg;
}

void CompareScript(const std::string& args)
{
    const std::vector<std::string> lines = RunPythonScript("slot_model.py", args);
    ASSERT_GE(lines.size(), 3u) << args;
    ASSERT_EQ(0u, lines.size() % 3);
    for (size_t k = 0; k + 2 < lines.size(); k += 3)
        CompareWithModel(lines[k], lines[k + 1], lines[k + 2]);
}

std::map<std::string, int> CountTurns(const std::string& picks)
{
    std::map<std::string, int> counts;
    std::istringstream in(picks.substr(6));
    std::string turn;
    while (std::getline(in, turn, ','))
        ++counts[turn];
    return counts;
}

} // namespace

TEST(SubSlotFractions, PctTable)
{
    struct Row { const char* pct; int32_t share; int num; int den; };
    const Row rows[] = {
        {"50", 5000, 1, 2}, {"33.33", 3333, 1, 3}, {"66.66", 6666, 2, 3}, {"99.99", 9999, 3, 3},
        {"75", 7500, 3, 4}, {"30", 3000, 3, 10}, {"62.5", 6250, 5, 8}, {"16.66", 1666, 1, 6},
        {"83.30", 8330, 5, 6}, {"83.33", 8333, 0, 1}, {"41.65", 4165, 5, 12}, {"41.66", 4166, 0, 1},
        {"99.96", 9996, 6, 6}, {"100", 10000, 1, 1}, {"0", 0, 0, 1}, {"-", 0, 0, 1},
        {"150", 15000, 1, 2}, {"125", 12500, 5, 4}, {"33.3", 3330, 0, 1},
    };
    std::string args = "fraction";
    for (const Row& row : rows)
        args += std::string(" ") + row.pct;
    const std::vector<std::string> model = RunPythonScript("slot_model.py", args);
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), model.size());
    for (size_t k = 0; k < model.size(); ++k) {
        const Row& row = rows[k];
        ns2__SubSlotType element;
        element.exp = 3;
        std::string pct = row.pct;
        element.pct = pct == "-" ? nullptr : &pct;
        SubSlotState node(&element, 0, nullptr);
        EXPECT_EQ(row.share, node.share) << row.pct;
        EXPECT_EQ(row.num, node.fractionNumerator) << row.pct;
        EXPECT_EQ(row.den, node.fractionDenominator) << row.pct;
        const std::string mine = std::string(row.pct) + " " + std::to_string(node.share) + " " +
                                 std::to_string(node.fractionNumerator) + "/" + std::to_string(node.fractionDenominator);
        EXPECT_EQ(model[k], mine);
        node.Dispose(nullptr);
    }
}

TEST(SubSlotFractions, ExposureScaledByTheSlot)
{
    ns2__SlotType slotElement;
    slotElement.exp = 60;
    SlotState slot(&slotElement);
    ns2__SubSlotType element;
    element.exp = 30;
    std::string pct = "25";
    element.pct = &pct;
    SubSlotState scaled(&element, 0, &slot);
    EXPECT_EQ(2500, scaled.share);
    EXPECT_EQ(150, scaled.exposure);
    scaled.Dispose(nullptr);
    SubSlotState alone(&element, 0, nullptr);
    EXPECT_EQ(300, alone.exposure);
    alone.Dispose(nullptr);
    slot.Dispose(nullptr);
}

TEST(SlotPlan, WorkedExamplesAgreeWithTheModel)
{
    const std::vector<std::string> lines = RunPythonScript("slot_model.py", "examples");
    ASSERT_EQ(21u, lines.size());
    // What the examples state, before the model is trusted.
    EXPECT_EQ("PLAN D 4 0,1,0,2", lines[1]);
    EXPECT_EQ("PLAN D 4 0,1,0,.", lines[4]);
    EXPECT_EQ("PLAN D 6 0,1,2,0,1,.", lines[7]);
    EXPECT_EQ(0u, lines[11].find("PICKS 0,1,0,1,0,1,0,1,0,1,0,1,0,1,0,0,"));
    EXPECT_EQ((std::map<std::string, int>{{"0", 53}, {"1", 47}}), CountTurns(lines[11]));
    EXPECT_EQ((std::map<std::string, int>{{"0", 50}, {"1", 49}, {"2", 1}}), CountTurns(lines[14]));
    EXPECT_EQ("PLAN R u,0,1,2", lines[16]);
    EXPECT_EQ(0u, lines[17].find("PICKS .,0,1,.,0,.,2,0,.,1,"));
    EXPECT_EQ((std::map<std::string, int>{{".", 40}, {"0", 31}, {"1", 19}, {"2", 10}}), CountTurns(lines[17]));
    for (size_t k = 0; k + 2 < lines.size(); k += 3)
        CompareWithModel(lines[k], lines[k + 1], lines[k + 2]);
}

TEST(SlotPlan, RandomSlotsAgreeWithTheModel)
{
    CompareScript("random 25 300");
}

TEST(SlotPlan, OverfullDistributeEnds)
{
    SubSlotState a(nullptr, 0, nullptr), b(nullptr, 1, nullptr);
    // 5 + 4 positions asked of a cycle of 6.
    std::vector<SubSlotStruct> records{{5, 0, &a}, {4, 1, &b}};
    std::vector<SubSlotState*> cycle = Distribute(records, 6);
    ASSERT_EQ(6u, cycle.size());
    for (SubSlotState* s : cycle)
        EXPECT_NE(nullptr, s);
    // Counts 2 (rank 0) and 3 (rank 1) on 6: first, second, empty, second,
    // first, second.
    std::vector<SubSlotStruct> two{{2, 0, &a}, {3, 1, &b}};
    cycle = Distribute(two, 6);
    EXPECT_EQ((std::vector<SubSlotState*>{&a, &b, nullptr, &b, &a, &b}), cycle);
    EXPECT_TRUE(Distribute(two, 0).empty());
    a.Dispose(nullptr);
    b.Dispose(nullptr);
}

TEST(SlotPlan, EdgeRows)
{
    struct Row { SlotConfig config; const char* plan; };
    const Row rows[] = {
        // Nothing sold: an empty distribution.
        {{10, {}}, "D 0 -"},
        // Exposures and shares both unusable.
        {{10, {{0, "-"}, {5, "-"}}}, "D 0 -"},
        // 2499/2500 of the slot counts as full (a cycle of one), one less
        // does not (a cycle of 2000 with the unsold).
        {{2500, {{2499, "-"}}}, "D 1 0"},
        {{2500, {{2498, "-"}}}, "R 0,u"},
        // A cycle of 50 uses the distribution, 51 the rotation.
        {{50, {{49, "-"}, {1, "-"}}}, "D 50 "},
        {{51, {{50, "-"}, {1, "-"}}}, "R 0,1"},
    };
    for (const Row& row : rows) {
        ReadSchedule doc(SlotDocument(row.config));
        ASSERT_EQ(0, doc.Status());
        TreeSchedule schedule;
        schedule.Load(doc.Root(), kNow);
        SlotState* slot = SlotOf(doc.Root());
        EXPECT_EQ(0u, Plan(slot).find(row.plan)) << row.plan << " / " << Plan(slot);
    }
}

TEST(SlotPlay, DistributionWalkPassesAndCommits)
{
    ReadSchedule doc(SlotDocument({60, {{1, "50"}, {1, "25"}, {1, "25"}}}));
    TreeSchedule schedule;
    schedule.allPlayFilesVerified = 1;
    schedule.Load(doc.Root(), kNow);
    SlotState* slot = SlotOf(doc.Root());
    std::string turns;
    for (int k = 0; k < 4; ++k)
        turns += Turn(slot, 7);
    EXPECT_EQ("0102", turns);
    EXPECT_EQ("0", Turn(slot, 8));
    slot->Advance();
    EXPECT_EQ("1", Turn(slot, 9));
    // The distribution plan with no positions has nothing to give.
    slot->distribution.clear();
    EXPECT_EQ(".", Turn(slot, 10));
    EXPECT_TRUE(slot->HasNoActiveMatchingEvents());
}

TEST(SlotPlay, NoEventFlagsAndTheUnsold)
{
    // A rotation with an unsold sub-slot: it never stands in the way.
    ReadSchedule doc(SlotDocument({100, {{31, "-"}, {19, "-"}, {10, "-"}}}));
    TreeSchedule schedule;
    schedule.allPlayFilesVerified = 1;
    schedule.Load(doc.Root(), kNow);
    SlotState* slot = SlotOf(doc.Root());
    ASSERT_EQ(4u, slot->subSlots.size());
    EXPECT_TRUE(slot->subSlots.front()->IsUnsold());
    EXPECT_TRUE(slot->subSlots.front()->noEvent);
    EXPECT_FALSE(slot->HasNoActiveMatchingEvents());
    // Asked with a mask that none of the files matches, every sold one in
    // turn reports no event.
    for (int k = 0; k < 10; ++k)
        delete slot->GetNextEvent(3, 2);
    EXPECT_TRUE(slot->HasNoActiveMatchingEvents());
    EXPECT_EQ(".", Turn(slot, 4));
    EXPECT_FALSE(slot->HasNoActiveMatchingEvents());
}

TEST(SlotMerge, SubSlotsMovedRemovedAndKept)
{
    const SlotConfig before{60, {{1, "50"}, {1, "25"}, {1, "25"}}};
    ReadSchedule oldDoc(SlotDocument(before));
    TreeSchedule schedule;
    schedule.allPlayFilesVerified = 1;
    schedule.Load(oldDoc.Root(), kNow);
    SlotState* slot = SlotOf(oldDoc.Root());
    ns2__SlotType* oldElement = (*oldDoc.Root()->union_ScheduleType.ns2__AdTimeBlock)[0]->ns2__Slot[0];
    SubSlotState* x0 = dynamic_cast<SubSlotState*>(oldElement->ns2__SubSlot[0]->GetStateInfo());
    SubSlotState* x2 = dynamic_cast<SubSlotState*>(oldElement->ns2__SubSlot[2]->GetStateInfo());
    // x2 moves to the front, x1 goes, x0 stays.
    std::string body = "<ns2:AdTimeBlock msd=\"PT30S\" atbid=\"b\"><ns2:Slot sid=\"s\" exp=\"60\">"
                       "<ns2:SubSlot sid=\"x2\" exp=\"1\" pct=\"25\"><ns2:PlayFile fid=\"3\" ufn=\"f3\"/></ns2:SubSlot>"
                       "<ns2:SubSlot sid=\"x0\" exp=\"1\" pct=\"50\"><ns2:PlayFile fid=\"1\" ufn=\"f1\"/></ns2:SubSlot>"
                       "</ns2:Slot></ns2:AdTimeBlock>";
    ReadSchedule newDoc(Schedule(body));
    ASSERT_EQ(0, newDoc.Status());
    MergeDocument(schedule, newDoc.Root());
    EXPECT_EQ(slot, SlotOf(newDoc.Root()));
    ns2__SlotType* newElement = (*newDoc.Root()->union_ScheduleType.ns2__AdTimeBlock)[0]->ns2__Slot[0];
    EXPECT_EQ(x2, newElement->ns2__SubSlot[0]->GetStateInfo());
    EXPECT_EQ(x0, newElement->ns2__SubSlot[1]->GetStateInfo());
    EXPECT_EQ(0u, x2->GetPriority());
    EXPECT_EQ(2u, slot->subSlots.size());
    // 25 % then 50 %: fractions 1/4 and 1/2 by priority, x2 first.
    EXPECT_EQ("D 4 0,1,.,1", Plan(slot));
    for (int k = 0; k < 8; ++k) {
        delete slot->GetNextEvent(20 + k, 0xFFFFFFFF);
        slot->Advance();
    }
    schedule.Release();
}

TEST(SlotMerge, OnlyExpResetsThePlan)
{
    ReadSchedule oldDoc(SlotDocument({100, {{53, "-"}, {47, "-"}}}));
    TreeSchedule schedule;
    schedule.allPlayFilesVerified = 1;
    schedule.Load(oldDoc.Root(), kNow);
    SlotState* slot = SlotOf(oldDoc.Root());
    for (int k = 0; k < 3; ++k) {
        delete slot->GetNextEvent(30 + k, 0xFFFFFFFF);
        slot->Advance();
    }
    const int32_t mark = slot->subSlots[0]->distributionMark;
    // The same slot again: the rotation goes on where it was.
    ReadSchedule same(SlotDocument({100, {{53, "-"}, {47, "-"}}}));
    MergeDocument(schedule, same.Root());
    EXPECT_EQ(mark, SlotOf(same.Root())->subSlots[0]->distributionMark);
    // Another "exp" of the slot starts the plan afresh.
    ReadSchedule wider(SlotDocument({200, {{53, "-"}, {47, "-"}}}));
    MergeDocument(schedule, wider.Root());
    slot = SlotOf(wider.Root());
    EXPECT_EQ("R u,0,1", Plan(slot));
    EXPECT_EQ(530, slot->subSlots[1]->distributionMark);
    schedule.Release();
}

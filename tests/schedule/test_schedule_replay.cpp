// A generated shop-sign week replayed through the engine's facade as the
// playlist feed drives it (clock set, one play-file event, its duration, the event
// advanced), compared line by line with schedule_model.py: every pick with
// its duration and every change of an activation, through a forced reload
// of a changed document on Wednesday and the clock set back on Thursday;
// the same for a document of random shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gsoapgenerated/soapStub.h"
#include "schedule/ActivationState.h"
#include "schedule/DefaultActivationState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/QorDate.h"
#include "schedule/RunItems.h"
#include "schedule/ScheduleState.h"
#include "tests/schedule/Facade.h"
#include "tests/schedule/PythonLines.h"
#include "tests/schedule/ReplayStep.h"

namespace {

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A document of schedule_model.py: "generate SEED SIZE START VARIANT" (the
// shop's week) or "random SEED SIZE START" (a random shape).
std::string Generate(const std::string& args)
{
    return Join(RunPythonScript("schedule_model.py", args));
}

tm At(int32_t seconds)
{
    return QorDate(seconds, false).GetTmDate();
}

// Every activation with an id below an element, with its node.
void CollectActivations(gSoapToStateInfo* element, std::vector<ActivationState*>& out);

void CollectActivations(gSoapToStateInfo* element, std::vector<ActivationState*>& out)
{
    auto* activation = dynamic_cast<ns2__ActivationBaseType*>(element);
    if (activation == nullptr)
        return;
    if (auto* node = dynamic_cast<ActivationState*>(activation->GetStateInfo()))
        if (activation->aid != nullptr && dynamic_cast<DefaultActivationState*>(node) == nullptr)
            out.push_back(node);
    for (int k = 0; k < activation->__size_ActivationBaseType_sequence; ++k) {
        const __ns2__ActivationBaseType_sequence& item = activation->__ActivationBaseType_sequence[k];
        if (item.__union_ActivationBaseType >= 1 && item.__union_ActivationBaseType <= 5)
            CollectActivations(RunItemElement(item.__union_ActivationBaseType, item.union_ActivationBaseType), out);
    }
    CollectActivations(activation->ns2__Default, out);
}

std::vector<ActivationState*> Activations(ns2__ScheduleType* root)
{
    std::vector<ActivationState*> out;
    if (root->__union_ScheduleType == 2) {
        const ___ns2__union_ScheduleType_& run = root->union_ScheduleType.__union_ScheduleType_;
        for (int k = 0; k < run.__size_union_ScheduleType_; ++k)
            CollectActivations(RunItemElement(run.__union_ScheduleType_[k].__union_ScheduleType_,
                                              run.__union_ScheduleType_[k].union_ScheduleType_),
                               out);
    }
    CollectActivations(root->ns2__Default, out);
    if (root->ns2__Lists != nullptr)
        for (ns2__ListType* list : root->ns2__Lists->ns2__List)
            for (int k = 0; k < list->__size_ListType_sequence; ++k) {
                const __ns2__ListType_sequence& item = list->__ListType_sequence[k];
                if (item.__union_ListType >= 1 && item.__union_ListType <= 5)
                    CollectActivations(RunItemElement(item.__union_ListType, item.union_ListType), out);
            }
    return out;
}

// The engine loaded as the document manager loads it: the text applied,
// then every file it uses marked verified.
void Load(Facade& engine, const std::string& text, int32_t now, bool forced)
{
    tm time = At(now);
    ASSERT_EQ(0, engine.UpdateSchedule(text, forced, &time));
    engine.VerifyAll();
}

struct Action
{
    int32_t at;
    bool load;
    int32_t back;
    bool done;
};

// Replays `first` from `start` to `end` through the facade, loading
// `second` (forced) at `reload` and setting the clock back by an hour at
// `back`, and compares every line with the model's replay of the same.
void ReplayAgainstModel(const std::string& first, const std::string& second, int32_t start, int32_t end,
                        int32_t reload, int32_t back)
{
    ASSERT_NE(std::string::npos, first.find("<Schedule"));
    char dir[] = "/tmp/r7replayXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string firstFile = std::string(dir) + "/first.xml";
    const std::string secondFile = std::string(dir) + "/second.xml";
    std::ofstream(firstFile) << first;
    std::ofstream(secondFile) << second;
    const std::vector<std::string> expected =
        RunPythonScript("schedule_model.py", "replay " + firstFile + " " + std::to_string(start) + " " +
                                                 std::to_string(end) + " load:" + std::to_string(reload) + ":" +
                                                 secondFile + " back:" + std::to_string(back) + ":3600");
    std::remove(firstFile.c_str());
    std::remove(secondFile.c_str());
    rmdir(dir);
    ASSERT_GT(expected.size(), 1000u);

    Facade engine;
    Load(engine, first, start, false);
    std::vector<Action> actions = {{reload, true, 0, false}, {back, false, 3600, false}};
    std::map<ActivationState*, bool> seen;
    std::vector<std::string> lines;
    int32_t now = start;
    while (now < end) {
        for (Action& action : actions) {
            if (action.done || now < action.at)
                continue;
            action.done = true;
            if (action.load) {
                Load(engine, second, now, true);
                seen.clear();
            } else {
                now -= action.back;
            }
        }
        tm time = At(now);
        engine.UpdateTime(&time);
        std::vector<std::string> changes;
        for (ActivationState* node : Activations(engine.Zone("/")->document)) {
            auto known = seen.find(node);
            const bool was = known != seen.end() && known->second;
            if (node->IsActive() != was) {
                seen[node] = node->IsActive();
                changes.push_back(std::string(node->IsActive() ? "on " : "off ") + std::to_string(now) + " " +
                                  node->GetId());
            }
        }
        std::sort(changes.begin(), changes.end());
        lines.insert(lines.end(), changes.begin(), changes.end());
        if (!ReplayStep(engine, now, lines, true))
            return;
    }

    const std::string difference = FirstDifference(lines, expected);
    if (!difference.empty())
        ADD_FAILURE() << difference;
}

const int32_t kMonday = QorDate(2030, 6, 3, 6, 0, 0, false).GetTimeTDate();

TEST(ScheduleReplay, AGeneratedWeekAgreesWithTheModel)
{
    const std::string monday = std::to_string(kMonday);
    ReplayAgainstModel(Generate("generate 1 3 " + monday + " 0"), Generate("generate 1 3 " + monday + " 1"), kMonday,
                       kMonday + 7 * 86400, kMonday + 2 * 86400 + 3 * 3600, kMonday + 3 * 86400 + 9 * 3600);
}

// Lists of every "epr" kind with and without "aeb", nested activations with
// precedences and day masks, an exclusive somewhere, files with runs and
// expiries: a shape no shop would choose, over two days.
TEST(ScheduleReplay, RandomlyShapedDocumentsAgreeWithTheModel)
{
    const std::string monday = std::to_string(kMonday);
    // Seed 8 holds blocks of lists with "aeb"; seed 9 has no default, so
    // hours pass with nothing to play.
    for (int seed : {8, 9})
        ReplayAgainstModel(Generate("random " + std::to_string(seed) + " 3 " + monday),
                           Generate("random " + std::to_string(seed + 1000) + " 3 " + monday), kMonday,
                           kMonday + 2 * 86400, kMonday + 86400 + 3 * 3600, kMonday + 86400 + 9 * 3600);
}

} // namespace

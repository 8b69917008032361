// A facade of its own for each test (the singleton stays untouched), the
// texts of zones and alert documents, and a recorder of picks made the way
// the playlist feed makes them.
#ifndef TESTS_SCHEDULE_FACADE_H
#define TESTS_SCHEDULE_FACADE_H

#include "tests/gsoapreaders/ReadDocument.h"
#include "tests/schedule/StateTree.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/PlayFileState.h"
#include "schedule/Properties.h"
#include "schedule/Schedule.h"

class Facade : public CommonSchedule::Schedule
{
public:
    Facade() = default;

    int Load(const std::string& text, bool forced = true, tm now = MakeTm(2030, 6, 1, 12))
    {
        return UpdateSchedule(text, forced, &now);
    }
    CommonSchedule::ScheduleState* Zone(const std::string& id)
    {
        auto entry = zoneStates.find(id);
        return entry != zoneStates.end() ? entry->second : nullptr;
    }
    std::vector<std::string> Ids()
    {
        std::unique_ptr<std::vector<std::string>> ids(GetAllZoneIds());
        return *ids;
    }
    // The unique file names of a zone's registered play files, sorted.
    std::vector<std::string> Files(const std::string& id)
    {
        std::vector<std::string> names;
        if (CommonSchedule::ScheduleState* state = Zone(id))
            for (PlayFileState* file : state->playFiles)
                names.push_back(file->GetUniqueFilename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Marks every loaded play file verified, as the schedule manager does
    // once the content is on the card.
    void VerifyAll() { Verify(*this); }
    static void Verify(CommonSchedule::Schedule& facade)
    {
        std::unique_ptr<EventWrappers::Events> files(facade.GetFileListForDownload(true));
        for (int k = 0; k < files->GetSize(); ++k)
            if (auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(files->GetEvent(k)))
                play->SetVerifiedStatus(true);
    }
    std::string Property(const std::string& name)
    {
        auto entry = GetProperties()->Find(name);
        return entry != GetProperties()->End() ? entry->second : "-";
    }
};

// One pick: when, what (unique file name, "" when nothing came) and how
// long (milliseconds).
struct Pick
{
    int32_t at;
    std::string file;
    int64_t ms;
    bool operator==(const Pick& o) const { return at == o.at && file == o.file && ms == o.ms; }
};

// `count` picks of a zone from `start` (every file verified first): the clock moved to the pick time,
// one play-file event, its play committed, the next pick when it ends (one
// second later when nothing came).
inline std::vector<Pick> Picks(CommonSchedule::Schedule& facade, int32_t start, int count,
                               const std::string& zone = "/")
{
    Facade::Verify(facade);
    std::vector<Pick> picks;
    int32_t at = start;
    for (int k = 0; k < count; ++k) {
        tm now = QorDate(at, false).GetTmDate();
        facade.UpdateTime(&now);
        std::unique_ptr<EventWrappers::Events> events(facade.GetNextEvents(1, 1, zone));
        Pick pick{at, "", 0};
        if (events && events->GetSize() > 0 && events->GetEvent(0) != nullptr) {
            if (auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(events->GetEvent(0))) {
                pick.file = play->GetUniqueFilename();
                pick.ms = play->GetDuration();
            }
            events->GetEvent(0)->Advance();
        }
        picks.push_back(pick);
        at += pick.ms >= 1000 ? static_cast<int32_t>(pick.ms / 1000) : 1;
    }
    return picks;
}

// The unique file names of a list, in order; the list is deleted.
inline std::vector<std::string> Names(EventWrappers::Events* list)
{
    std::vector<std::string> names;
    std::unique_ptr<EventWrappers::Events> owned(list);
    if (list != nullptr)
        for (int k = 0; k < list->GetSize(); ++k)
            if (auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(list->GetEvent(k)))
                names.push_back(play->GetUniqueFilename());
    return names;
}

// A zones document (ns2 and ns3 declared) with root attributes and content;
// "allZonesIncluded" (required) is false unless the attributes give it.
inline std::string Zones(const std::string& attrs, const std::string& body)
{
    const std::string all = attrs.find("allZonesIncluded") == std::string::npos ? " allZonesIncluded=\"false\"" : "";
    return "<ns3:Zones " NS3_DECL + all + " " + attrs + ">" + body + "</ns3:Zones>";
}

inline std::string ZoneElement(const std::string& id, const std::string& text)
{
    return "<ns3:Zone id=\"" + id + "\">" + text + "</ns3:Zone>";
}

inline std::string InterruptElement(const std::string& zoneId, const std::string& text)
{
    return "<ns3:Interrupt zoneId=\"" + zoneId + "\">" + text + "</ns3:Interrupt>";
}

// A schedule (nested markup) whose one span plays the named files.
inline std::string Plays(const std::vector<std::string>& files, const std::string& attrs = "scf=\"1\"")
{
    std::string body = "<ns2:TimeSpan>";
    int id = 1;
    for (const std::string& file : files)
        body += "<ns2:PlayFile fid=\"" + std::to_string(id++) + "\" ufn=\"" + file + "\" dur=\"PT10S\"/>";
    return Schedule(body + "</ns2:TimeSpan>", attrs);
}

// An interrupt schedule: one advertising block whose sub-slot plays the
// file until the end date (an interrupt pre-empts while its sub-slots have
// not ended).
inline std::string AlertSchedule(const std::string& file, const std::string& end = "2031-01-01T00:00:00")
{
    return Schedule("<ns2:AdTimeBlock msd=\"PT30S\" atbid=\"a\"><ns2:Slot sid=\"s\" exp=\"1\">"
                    "<ns2:SubSlot sid=\"u\" exp=\"1\" edt=\"" + end + "\"><ns2:PlayFile fid=\"1\" ufn=\"" + file +
                        "\" dur=\"PT10S\"/></ns2:SubSlot></ns2:Slot></ns2:AdTimeBlock>",
                    "scf=\"1\"");
}

// An alert response whose play-list entries give play files (by id) new
// names.
inline std::string Alert(const std::vector<std::pair<int, std::string>>& entries)
{
    std::string text = "<ns4:GetAlertsResponse " NS4_DECL ">";
    for (const auto& entry : entries)
        text += "<ns4:plt po=\"1\" pid=\"5\" mid=\"" + std::to_string(entry.first) + "\" fs=\"2000\" fn=\"" +
                entry.second + "\" fh=\"h\" ed=\"2031-01-01 00:00:00\" dur=\"12\"/>";
    return text + "</ns4:GetAlertsResponse>";
}

#endif

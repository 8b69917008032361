#ifndef SCHEDULE_SCHEDULE_H
#define SCHEDULE_SCHEDULE_H

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

class QorDate;
class ns2__ScheduleType;
class ns3__ZonesType;
struct soap;

namespace EventWrappers {
class Events;
}

namespace CommonSchedule {

class Properties;
class ScheduleState;

// The schedule engine's single entry point for the rest of the controller:
// one regular schedule state per zone (the unzoned schedule under "/"),
// the engine-wide property table that the loaded schedules hand up and the
// change flags of the last zones document.  Loads take schedule, zones and
// alert-schedule texts; evaluation answers a zone's next events; the
// download lists name the content files a text or the loaded schedules
// need.  Takes no lock: the schedule document manager keeps loads, alert
// updates and evaluations apart.
class Schedule
{
public:
    typedef std::map<int32_t, uint32_t> WrapperTypeMap;
    typedef std::map<std::string, ScheduleState*> ZoneMap;

    // The facade, made on first use (the start-up makes that first use
    // before any thread runs); null while no memory is left for it.
    static Schedule* GetInstance();
    virtual ~Schedule();

    // The engine-wide table, created on first use (null without memory).
    Properties* GetProperties();
    // Copies a zone's properties up when its properties change flag is
    // positive, new, and its table holds entries.
    void UpdateProperties(ScheduleState* zone);
    // Empties a zone's regular schedule: a zone with an interrupt schedule
    // keeps it over the built-in default schedule, any other zone goes.
    int ClearSchedule(std::string zone, tm* time);
    int DeleteSchedule(std::string zone);
    int GetPropertiesChangeFlag();
    int GetInterruptScheduleChangeFlag();
    // The loaded document's "scf" of a zone, 0 without one; the form
    // without arguments asks for "/".
    int GetScheduleChangeFlag(std::string zone);
    int GetScheduleChangeFlag();
    // Every zone id in ascending order; the caller deletes the vector.
    std::vector<std::string>* GetAllZoneIds();

    // Zones documents.
    // Whether the text names the zones namespace (any version) in quotes.
    static bool IsZoneSchedule(const std::string& text);
    // Rewrites older zones namespaces to the newest, escapes entity
    // references once more (the reader resolves one level in the zones'
    // nested documents) and upgrades the nested schedule namespaces.
    static void UpgradeZonedSchedule(std::string* text);
    // Reads an upgraded copy strictly into the zones document; the
    // context's error number (0 when read).
    static int Deserialize_ZonedSchedule(soap* context, const std::string& text, ns3__ZonesType* zones);
    // Releases the context with everything it read and deletes the root.
    static void DeleteGSoapObjects(ns3__ZonesType*& zones, soap*& context);

    // Loads a schedule text into the zone "/" or a zones document into its
    // zones: 0 when everything was applied, else the reader's (or the last
    // failed zone load's) error number; an empty text clears "/" (the
    // reader's error when "/" has no schedule).  `time` in: now; out: the
    // earliest next change of the zones loaded.
    int UpdateSchedule(const std::string& text, bool forced, tm* time);
    int UpdateSchedule(const std::string& text, bool forced, tm* time, std::string zone);
    // The per-zone load; takes over `root` and `context` whatever happens
    // (null: the zone state reads the text itself).
    int UpdateSchedule(const std::string& text, bool forced, tm* time, std::string zone, ns2__ScheduleType* root,
                       soap* context);

    // Alerts.  An alert-schedule text updates the play files of every zone
    // (0, or the reader's error number); a zones text is loaded as a
    // schedule, not forced.  `time` as for UpdateSchedule.
    int UpdateInterruptSchedule(const std::string& text, bool forced, tm* time);
    // Loads an interrupt schedule document read from `text` into a zone,
    // which is created over the default schedule when missing; takes over
    // `root` and `context`.  An empty text removes the zone's interrupt
    // schedule.
    int UpdateInterruptSchedule(const std::string& text, bool forced, tm* time, std::string zone, ns2__ScheduleType* root,
                                soap* context);
    int DeleteInterruptSchedule(std::string zone);

    // Evaluation.  A new list of the zone's next events (an active
    // interrupt schedule pre-empting), null for a zone without a schedule;
    // the caller deletes it.  The form without a zone asks "/".
    EventWrappers::Events* GetNextEvents(int count, unsigned long mask, std::string zone);
    EventWrappers::Events* GetNextEvents(int count, unsigned long mask);
    // Every zone's clock moves to `time` (each zone from its own copy);
    // true when any activation changed.  `time` comes back as the earliest
    // next change, 2037-12-31 23:59:59 without zones.
    bool UpdateTime(tm* time);
    bool UpdateInput(std::string port, int value, tm* time);
    // Communication arrived: every zone's time-out counters start again.
    bool UpdateCommTimeout(tm* time);

    // Download lists; the caller deletes each list.
    // One play-file event per file name over all the lists, in byte order
    // of the names (placeholders dropped when asked); consumes the lists.
    static EventWrappers::Events* MergeEvents(std::vector<EventWrappers::Events*> lists, bool dropPlaceholders);
    // The files a schedule or zones text names, without loading it; null
    // when a zones text or its file-update text does not read.
    static EventWrappers::Events* GetFilesForDownloadFromXML(std::string text);
    // The play files of the loaded schedules over all zones in zone order
    // (never null), or of one zone (null without that zone or without
    // files); verified files only when asked.
    EventWrappers::Events* GetFileListForDownload(bool includeVerified) const;
    EventWrappers::Events* GetFileListForDownload(bool includeVerified, std::string zone) const;

    // Event-kind bit of each event element's type number.
    static WrapperTypeMap GetWrapperTypeMap();
    // The kind bit of a type number, 0 for a type not in the table; reads
    // the table in place.
    static uint32_t LookUpWrapperType(int32_t typeNumber);
    // The engine's version text.
    static std::string GetVersion();

    // Play file 29 -> 1, stop file 34 -> 2, output 36 -> 4, dimming 30 -> 8,
    // delete file 35 -> 16, audio input 33 -> 32, video input 32 -> 64,
    // blank 19 -> 128.  Built during static initialisation, before any
    // thread runs, and never changed.
    static const WrapperTypeMap wrapperTypeMap;
    // A schedule of one empty time span in the year 2000: never yields an
    // event.
    static const char* const defaultScheduleXml;

    static Schedule* instance;

    // A copy of the caller's time for one zone: every zone starts from the
    // time as the caller gave it.
    static tm CopyOfTime(tm* time);
    // The accumulator takes a zone's next-change time when it is earlier.
    static void KeepEarlier(QorDate& earliest, tm* time);

    int32_t propertiesChangeFlag;
    Properties* properties;
    ZoneMap zoneStates;
    int32_t interruptScheduleChangeFlag;

protected:
    Schedule();

private:
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    // The zoned load; `nesting` counts the zones documents it was reached
    // through ("FileUpdates" texts), of which only one level is loaded.
    int UpdateZonedSchedule(const std::string& text, bool forced, tm* time, int nesting);
    int UpdateInterruptSchedule(const std::string& text, bool forced, tm* time, int nesting);
};

} // namespace CommonSchedule

#endif

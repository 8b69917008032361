// Schedule document manager: the stored schedule "QUORVANE_SCHEDULE.XML"
// into the schedule engine (content downloaded into "\ORVANTIS" first when
// asked, then verified), the document's change flags and properties, alert
// schedules, the engine's version, and the playlist feed that appends the
// next scheduled file for the display.
//
// Every call into the engine that loads, updates alerts, evaluates, verifies
// or reads the version runs under "Quorvane Schedule Mutex" (made on first
// use: the object is built before the kernel runs).  The playlist feed only
// tries it: while a load holds it the feed appends nothing.  Nothing takes
// the playlist mutex while holding it.
#ifndef SCHEDULE_CQUORVANESCHEDULEMANAGER_H
#define SCHEDULE_CQUORVANESCHEDULEMANAGER_H

#include <cstdint>
#include <ctime>
#include <string>

#include "tx_api.h"

class CQuorvaneScheduleManager {
public:
    // The stored schedule at the card's root and the content folder.
    static const char* const kScheduleFile;  // "QUORVANE_SCHEDULE.XML"
    // The stored schedule, then the copies kept before it, newest first
    // ("QUORVANE_SCHEDULE_1.XML", "QUORVANE_SCHEDULE_2.XML").
    static const char* const kStoredSchedules[3];
    static const char* const kContentFolder; // "ORVANTIS"
    // The longest stored schedule read, the size the content service stores;
    // a longer file is refused, not cut.
    enum : uint32_t { kMaxScheduleBytes = 300000 };
    // Default play duration of a pick (hundredths of a second).
    enum : uint32_t { kDefaultDuration = 600 };

    // Initial values; creates the schedule engine's facade so that its
    // first use never races.
    CQuorvaneScheduleManager();
    ~CQuorvaneScheduleManager();

    // Reads the stored schedule and processes it by kind: 0 downloads its
    // content and loads it (the clock may be set from it), 1 loads it, 2
    // loads it (clock may be set), 3 downloads its content and verifies the
    // loaded schedule without loading.  1 on success; 0 when the file cannot
    // be read (no card, missing, too long) or the engine refuses it (the
    // schedule loaded before, if any, goes on playing); -1 when content
    // downloads failed (kind 0 still loads).  `orKeptCopy`: the load that
    // brings a schedule to a sign that has none (at start, or while the
    // service cannot be had) takes the newest whole kept copy where the
    // stored document is missing or not well formed.  Any other load takes
    // the stored document or nothing.
    int ParseSchedule(unsigned char kind, bool orKeptCopy = false);
    // The stored schedule into `buffer` (at least kMaxScheduleBytes + 1
    // bytes); `length` gets the bytes read.  With `orKeptCopy`, where it is
    // missing or not well formed, the newest whole copy kept before it
    // ("_1", then "_2").  Otherwise, or with no whole copy, the stored
    // schedule as it is (the engine refuses what is not whole, logged).  1
    // when read; 0 without a card or when nothing can be read; -1 when the
    // stored schedule is longer than the limit.
    int LoadScheduleToBuffer(unsigned char* buffer, unsigned long* length, bool orKeptCopy = false);
    // Hands the text to the engine; on success verifies the content and
    // takes over the change flags and properties.  1, or 0 when the engine
    // refuses the document (logged; the loaded flag keeps its value).  The
    // caller holds the mutex.
    int LoadNewSchedule(const std::string& text);
    // Downloads the content files the text names into "\ORVANTIS"; 1 when
    // every download succeeded, 0 when one failed or the text yields no list.
    int DownloadScheduleFiles(const std::string& text);
    // Tells the content service which files of the list (an
    // EventWrappers::Events of play files) are present and current.  1.
    int ConfirmExistingMedia(void* files);
    // Marks the loaded schedule's play files verified by whether they exist
    // in "\ORVANTIS" (all of them, or those not yet verified).  1; 0 when
    // the mutex could not be had.
    int VerifyScheduleContent(bool all);
    // An alert-schedule text into the engine.  1; 0 when the mutex could
    // not be had.
    int UpdateInterruptSchedule(char* text);
    // The engine's version text, null while no schedule is loaded.
    char* GetSchedulerVersion();

    // Take (waiting) and give back "Quorvane Schedule Mutex".  Lock answers
    // false when the kernel refuses it (reported on both consoles).
    bool Lock();
    void Unlock();
    // Takes the mutex without waiting; false while another thread holds it.
    bool TryLock();

    // Change flags and properties of the loaded document.
    void SetScheduleChangeFlag(unsigned long flag) { scf = static_cast<uint32_t>(flag); }
    void SetPropertiesChangeFlag(unsigned long flag) { pcf = static_cast<uint32_t>(flag); }
    void UpdateChangeFlags();
    // Applies the engine's property table: 1, or 0 without one.
    int UpdateProperties();
    // Sets the clock from the last "td" property and the time zone.
    void SetControllerTime();
    // 60 times the leading signed whole number of the text (at most seven
    // characters taken) into `offset`; nothing stored for a number outside
    // -14..+14.  Always 1.
    int TimeZoneStringToSecOffset(const char* text, int* offset);

    // Picks the next item to play and appends it to the playlist: an alert
    // due now, else the engine's next play file at the moment the current
    // message ends (plus `extra` hundredths).  0 with no alert and no
    // schedule loaded; 1 otherwise, whether or not something was appended.
    // Only while the playlist holds no pick of the schedule's still to
    // play and no priority-0 message holds the sign; else nothing is asked.
    int CheckSchedule(unsigned long extra);

    std::string m_sScheduleText;  // the text last handed to the engine
    std::string m_sFileText;      // the text last read from the stored file
    char m_szLastError[110];      // "Update Schedule Error = %d"
    uint8_t m_bScheduleLoaded;    // 1 while a document is loaded in the engine
    struct tm m_tmControllerTime; // from the "td" property (month 1-12, full year)
    int32_t m_iTimeZoneOffset;    // minutes, from "TimeZone"
    uint8_t m_bTimeGiven;         // a "td" property has been read
    char m_szAlertFile[110];      // the alert to play, filled by the alert scheduler
    TX_MUTEX m_Mutex;             // "Quorvane Schedule Mutex", priority inheritance
    uint8_t m_bMutexCreated;
    uint32_t m_nDownloadPercent;  // content download progress, 0 to 100
    char m_szVersion[20];
    uint32_t scf;                 // schedule change flag
    uint32_t pcf;                 // properties change flag
    uint32_t pat;                 // GMT seconds of the last properties flag change
    uint32_t sat;                 // GMT seconds of the last schedule flag change
    uint32_t SchedulerError;      // missing content, refusals, verification failures, clamped durations
    uint32_t NoEventsCounter;     // playlist checks that found no event (one per distinct second)
    uint32_t m_ulMinSignDuration; // hundredths of a second; 0 at start
    uint32_t m_ulMaxSignDuration; // hundredths of a second; no maximum at start
    uint8_t m_bSetClock;          // applying properties may set the clock
    uint8_t m_bPropertiesApplied; // properties applied since start
    uint32_t m_ulParseTime;       // local seconds when the stored file was last read
    uint32_t m_ulNoEventTime;     // evaluation second of the last check without an event

private:
    // VerifyScheduleContent with the mutex already held.
    int VerifyContentLocked(bool all);
    // The pick itself, appended to the playlist (CheckSchedule's result).
    int AppendNextItem(unsigned long extra);

    CQuorvaneScheduleManager(const CQuorvaneScheduleManager&) = delete;
    CQuorvaneScheduleManager& operator=(const CQuorvaneScheduleManager&) = delete;
};

extern CQuorvaneScheduleManager g_QuorvaneScheduleManager;

#endif

// Alert-schedule client of the content service: fetches the alert schedule,
// downloads the media and playlist files it names, fills the alert
// scheduler's tables and hands the document to the schedule engine as its
// interrupt schedule.  The answer is read in four expat passes over the same
// text: the root, the child files, the playlist files, the tables.
#ifndef SERVICES_CALERTAPPLAYER_H
#define SERVICES_CALERTAPPLAYER_H

#include <cstdint>

#include "services/CZ9PlayerSchedule.h"
#include "system/CExpat.h"

class CZ9PlayerHttpLayer;

// One alert of the answer as the playlist pass lists it.
struct AlertTypeNode_s {
    uint32_t playlistId;
    uint8_t deleted;  // "df" was "true"
    uint32_t type;
};

class CAlertAppLayer : public CExpat {
public:
    enum { kMaxNodes = 100 };
    enum Pass : uint8_t { kPassRoot = 0, kPassPlaylistFiles = 1, kPassTables = 2, kPassChildFiles = 3 };
    enum Outcome : uint8_t { kGood = 0, kXmlError = 2, kFileFailed = 3 };

    CAlertAppLayer();
    ~CAlertAppLayer() override;

    // Records both areas and the player manager's exchange; 1.
    int Initialize(unsigned char* request, unsigned char* reply);
    void SetPlayerId(const char* text);
    void SetURL(const char* text);
    // Fetches the alert schedule: 1 handled (also nothing new, or a retry
    // arranged), 0 failed (the retry wait is then the retry interval).
    int GetAlertsSchedule();
    // The four passes over an answer; 1 when the tables were built.
    int ParseResponse(char* data, unsigned long length);
    void startElement(const char* name, const char** attributes) override;
    // Takes an alert into the table: a known event id keeps its turn
    // counter and the length of its exclusive phase, else the alert is
    // appended.
    void AddAlert(AlertsTableEntry_s* entry);
    // Fetches one alert file; 1 when it is on the card.
    int DownloadAlertFile(PlayListsTableEntry_s* entry, bool);
    // False for names of 5 characters or fewer and for ".kwim" playlists.
    static bool IsChildFile(const char* name);
    void PrepareCurrentFiles();
    void CleanInactiveAlerts();
    int InsertNode(const AlertTypeNode_s& node);
    AlertTypeNode_s* GetNodeByID(unsigned long playlistId);
    AlertTypeNode_s* GetNodeByIndex(int index);
    void DeleteList() { m_nNodes = 0; }
    int SecurityInit() { return 1; }

    CZ9PlayerSchedule m_Schedule;
    CZ9PlayerHttpLayer* m_pHttpLayer;
    unsigned char* m_pRequest;
    unsigned char* m_pReply;
    char m_szPlayerId[50];
    char* m_pURL;                    // 250 bytes from the heap
    uint32_t m_nRetryWait;           // seconds before the next alert job
    uint8_t m_nOutcome;
    uint8_t m_nPass;
    uint8_t m_nRootState;            // 255 not seen, 0 "GetAlertsResponse", 2 another root
    uint32_t m_nAlertChangeFlag;     // of the alert schedule now loaded
    uint32_t m_nAlertScheduleTime;   // GMT seconds of its last change
    AlertTypeNode_s m_Nodes[kMaxNodes];
    int32_t m_nNodes;
    uint8_t m_bAlertChanged;         // the service has a changed alert schedule
    uint8_t m_bDownloadFailed;       // an alert file failed its digest check

private:
    // One "plt" of the file passes: the entry's download when it is wanted.
    void PlaylistFile(const char** attributes);
    CAlertAppLayer(const CAlertAppLayer&) = delete;
    CAlertAppLayer& operator=(const CAlertAppLayer&) = delete;
};

#endif

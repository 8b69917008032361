// Base of every XML-backed system file: reading from the SD card or the
// monitor's flash file system, writing by file type, and one element
// dispatcher for every file kind driven by a reading state.
#ifndef SYSTEM_CR7XMLPARSER_H
#define SYSTEM_CR7XMLPARSER_H

#include <cstdint>

#include "system/CExpat.h"

class CConfig;
class CCommEntry;
class CXmlText;

// File types (GetFileType).
enum {
    R7_FILE_PLAYLIST = 1,
    R7_FILE_SCHEDULE = 2,
    R7_FILE_LOG = 3,
    R7_FILE_DIRECTORY = 4,
    R7_FILE_DEFAULT_CONFIG = 5,
    R7_FILE_STATUS = 6,
    R7_FILE_DIAGNOSTICS = 7,
    R7_FILE_SYSTEM = 9,
    R7_FILE_CONFIG = 10,
};

// Reading states.
enum {
    R7_STATE_IDLE = 0,
    R7_STATE_EXPECT_PL = 1,
    R7_STATE_EXPECT_DIR = 2,
    R7_STATE_EXPECT_CFG = 3,
    R7_STATE_EXPECT_SCH = 4,
    R7_STATE_IN_PL = 5,
    R7_STATE_IN_DIR = 6,
    R7_STATE_IN_CFG = 7,
    R7_STATE_IN_SCH = 8,
    R7_STATE_IN_SCH_ENTRY = 9,
    R7_STATE_EXPECT_SYS = 10,
    R7_STATE_IN_SYS = 11,
    R7_STATE_IN_WEXO = 12,
    R7_STATE_DONE = 20,
};

// Largest file read from the card.
enum : unsigned long { R7_CARD_READ_MAX = 0x180000UL };

// Name of the schedule that runs (filled from "SYSTEM.XML").
extern char sScheduleName[111];

class CR7XMLParser : public CExpat {
public:
    CR7XMLParser();
    ~CR7XMLParser() override;

    void startElement(const char* name, const char** attributes) override;
    void endElement(const char* name) override;
    virtual int AddEntry(unsigned char* record);
    virtual unsigned char* GetEntry(int index);
    virtual int GetFileType() = 0;

    // Reads a file into the object; 1 when the document was read to its end.
    int FromFile(char* name);
    // Reads the named file from the card or the flash file system and
    // parses it; a missing or unreadable file is written anew. 1 when the
    // parse call succeeded.
    int ParseFile(char* name);
    // Writes the object's file with the writer of its type.
    int ToFile(char* name, unsigned int size);

    // Converts an old-format schedule file of the flash file system into
    // time-table entries handed to AddEntry; 1 when the file exists.
    int LoadnConvertOldK27Schedule(char* name);

    // Writers.
    int WriteDravDefaultConfig(char* name);
    int WriteCurrentConfig(char* name);
    int WriteLogEntry(char* name, unsigned int maxSize);
    int WriteFileXLogEntry(char* name, unsigned int maxSize);
    int WriteStatus(char* name);
    int WriteDirectory(char* name);
    int WriteFileXDirectory(char* buffer);
    int WriteDirectoryEntries(char* buffer, char* prefix);
    // "SYSTEM.XML" from the state in force.  `setting`: the write stores a
    // setting made from outside (a control-protocol command, the enclosure
    // input), which flash keeps as newer than the card while the card copy
    // cannot be written; the firmware's own bookkeeping (the event counter,
    // the lease, the content client's change flags, a rewrite in place of a
    // missing file) leaves that mark as it is.
    int WriteSystem(char* name, bool setting = false);
    int WritePlaylist(char* name);
    int WriteSchedule(char* name);
    int WriteDiagnostics(char* name);
    unsigned long WriteMX4MLCStats(char* buffer, unsigned long length);
    unsigned long WriteMX4PLCStats(char* buffer, unsigned long length);
    // The flash file system's log alone (takes no buffer).
    int WriteFlashLogEntry(char* name, unsigned int maxSize);

    uint8_t m_nReadingState;
    // ParseFile reads the flash file system's copy although the card is
    // ready (its card copy is known to be missing or unreadable).
    bool m_bFromFlash;

    // Value conversions of the element handlers.
    static long ReadDecimal(const char* text);
    static unsigned long ahextoi(const char* text);
    // Prefix comparison over the expected name's length.
    static bool NameIs(const char* name, const char* expected);

    // The reader's identity-taken flag (an "ADDR" "id" was seen this run).
    static uint8_t s_bIdentityTaken;

protected:
    // Builds the current configuration text; false when it did not fit.
    bool BuildCurrentConfig(CXmlText& out);

private:
    // True when the value at index i of the element being read holds only
    // characters the byte form of a text can carry (U+0000 to U+00FF).
    bool ReceivedAsBytes(int i) const;

    void ReadConfigRoot(const char** attributes);
    void ReadConfigChild(const char* name, const char** attributes);
    void ReadWexoChild(const char* name, const char** attributes);
    void ReadPort(const char** attributes);
    void ReadPassword(int index, const char* value);
    void ReadTime(const char** attributes);
    void ReadAddr(const char** attributes);
    void ReadOut(const char** attributes);
    void ReadNpro(const char** attributes);
    void ReadMx4(const char** attributes);
    void ReadSystemChild(const char* name, const char** attributes);
    void ReadPlaylistEntry(const char** attributes);
    void ReadScheduleChild(const char* name, const char** attributes);
    // The schedule-table text of WriteSchedule (the table held by the caller).
    int WriteScheduleText(char* name);
    void StartStoredSchedule();

    // The attributes of the element being read as the XML reader gave them
    // (UTF-8), before their conversion to the byte form; null between elements.
    const char** m_ppReceived;
};

// The reader's shared working storage (created on first use, never reset).
CConfig* r7_staging_config();
CCommEntry* r7_staging_port();

#endif

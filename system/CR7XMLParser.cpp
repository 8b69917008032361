/*
 * Loads and writes the controller's XML files. FromFile sets the reading state for the object's
 * file type, ParseFile copies the whole file into a shared buffer, and expat calls back into
 * startElement and endElement, which route each element by that state and move it on. FromFile
 * accepts the read only once the state has reached R7_STATE_DONE. A file that is absent or does
 * not parse is written anew through ToFile, which also goes by file type. Configuration values
 * pass through one staging record and one staging port that live for the whole run.
 */
#include "system/CR7XMLParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/CComm.h"
#include "comm/CCommEntry.h"
#include "schedule/CScheduleManager.h"
#include "system/CConfig.h"
#include "system/CDefaultConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "common/cpu/mon_calls.h"

char sScheduleName[111];
// Set by ReadAddr; from then on the "id" of a DSC or AUC element is ignored.
uint8_t CR7XMLParser::s_bIdentityTaken = 0;

// The same object comes back on each call, so a sign setting the file leaves out keeps its value
// from the read before.
CConfig* r7_staging_config()
{
    static CConfig* s_pConfig = nullptr;
    if (!s_pConfig)
        s_pConfig = new CConfig();
    return s_pConfig;
}

CCommEntry* r7_staging_port()
{
    static CCommEntry* s_pPort = nullptr;
    if (!s_pPort)
        s_pPort = new CCommEntry();
    return s_pPort;
}

CR7XMLParser::CR7XMLParser()
    : CExpat(true), m_nReadingState(R7_STATE_IDLE), m_bFromFlash(false), m_ppReceived(nullptr)
{
}

CR7XMLParser::~CR7XMLParser() {}

// Does nothing here; startElement calls it with the staging record once the CFG root is read, and
// a derived class overrides it to receive that record.
int CR7XMLParser::AddEntry(unsigned char*) { return 0; }

unsigned char* CR7XMLParser::GetEntry(int) { return nullptr; }

// Reads the leading number and stops at the first other character: "96x128" gives 96, a text
// without a number gives 0. The result is clamped to 32 bits, so "3000000000" gives 2147483647.
long CR7XMLParser::ReadDecimal(const char* text)
{
    if (!text)
        return 0;
    long long v = strtoll(text, nullptr, 10);
    if (v > 0x7FFFFFFFLL)
        v = 0x7FFFFFFFLL;
    if (v < -0x7FFFFFFFLL - 1)
        v = -0x7FFFFFFFLL - 1;
    return static_cast<long>(v);
}

// Needs a lower-case "0x" in front, else the result is 0. "0x1F" gives 1 * 16 + 15 = 31; past
// eight digits only the last eight count.
unsigned long CR7XMLParser::ahextoi(const char* text)
{
    if (!text || text[0] != '0' || text[1] != 'x')
        return 0;
    unsigned long v = 0;
    for (const char* p = text + 2; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        v = ((v << 4) | static_cast<unsigned long>(d)) & 0xFFFFFFFFUL;
    }
    return v;
}

// A longer name passes too: "ENTRY" matches "ENT". In a chain of tests the longer of two such
// names must therefore come first.
bool CR7XMLParser::NameIs(const char* name, const char* expected)
{
    return name && strncmp(name, expected, strlen(expected)) == 0;
}

namespace {
bool EndsWithOsc(const char* name)
{
    size_t len = strlen(name);
    // The length test keeps the pointer from falling before the start of a name shorter than four
    // characters.
    return len >= 4 && strcmp(name + len - 4, ".OSC") == 0;
}

// Reads a whole card file into the buffer (at most max bytes).
UINT CardReadFile(const char* name, unsigned char* buffer, unsigned long max, unsigned long* length)
{
    FX_FILE file;
    memset(&file, 0, sizeof file);
    *length = 0;
    UINT status = fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ);
    if (status != FX_SUCCESS)
        return status;
    ULONG got = 0;
    status = fx_file_read(&file, buffer, max, &got);
    fx_file_close(&file);
    *length = got;
    // End of file counts as success, so an empty file comes back with length 0 and is turned down
    // by the parser instead.
    return (status == FX_SUCCESS || status == FX_END_OF_FILE) ? FX_SUCCESS : status;
}
} // namespace

int CR7XMLParser::FromFile(char* name)
{
    const char* defaultName = nullptr;
    switch (GetFileType()) {
    case R7_FILE_PLAYLIST:
        m_nReadingState = R7_STATE_EXPECT_PL;
        defaultName = "PLAYLIST.XML";
        break;
    case R7_FILE_SCHEDULE:
        // A schedule has no default name; without this test a null name would reach ParseFile.
        if (!name || !*name)
            return 0;
        m_nReadingState = R7_STATE_EXPECT_SCH;
        break;
    case R7_FILE_DEFAULT_CONFIG:
    case R7_FILE_CONFIG:
        m_nReadingState = R7_STATE_EXPECT_CFG;
        defaultName = "CONFIG.XML";
        break;
    case R7_FILE_SYSTEM:
        // Cleared before the read, so that a name from an earlier SYSTEM.XML does not outlive it.
        memset(sScheduleName, 0, sizeof sScheduleName);
        m_nReadingState = R7_STATE_EXPECT_SYS;
        defaultName = "SYSTEM.XML";
        break;
    default:
        return 0;
    }
    char* fileName = (name && *name) ? name : const_cast<char*>(defaultName);
    if (!ParseFile(fileName)) {
        if (GetFileType() == R7_FILE_SCHEDULE)
            g_Log.AddEntry(0, const_cast<char*>("ParseFile Error"), nullptr);
        return 0;
    }
    // ParseFile's 1 only says that the text was well formed. A document with another root element
    // leaves the state at its "expect" value and fails here, as does an .OSC file, which was not
    // parsed at all.
    if (m_nReadingState == R7_STATE_DONE) {
        if (GetFileType() == R7_FILE_SYSTEM)
            StartStoredSchedule();
        return 1;
    }
    // An old-format schedule is not parsed: it is converted and run.
    if (EndsWithOsc(fileName))
        g_ScheduleManager.RunOLDK27Schedule(sScheduleName);
    else if (GetFileType() == R7_FILE_SCHEDULE)
        g_Log.AddEntry(m_nReadingState, const_cast<char*>("Error Parsing State"), nullptr);
    return 0;
}

int CR7XMLParser::ParseFile(char* name)
{
    // Each return from here on must give the buffer back with PutBuffer1, as the early ones below
    // do.
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return 0;
    int result = 0;
    const bool osc = EndsWithOsc(name);
    const bool isConfig = strcmp(name, "CONFIG.XML") == 0;
    unsigned long length = 0;
    const int type = GetFileType();

    if (type == R7_FILE_CONFIG || type == R7_FILE_DEFAULT_CONFIG) {
        // Every read of the configuration starts from the constructed port
        // table, so that reading the file twice in one run (factory reset)
        // does not add its ports twice.
        g_Comm.ResetPortTable();
    }

    // A playlist whose flash copy is in force over the card's is read from
    // flash, as a K27 get serves it (SYSTEM.XML's start chooses its copy
    // before the read).
    const bool flashNewer = type == R7_FILE_PLAYLIST && g_SystemManager.FlashCopyInForce(name);
    // The card is read only when nothing speaks for flash: CONFIG.XML and .OSC files come from
    // flash even with a card ready.
    if (!isConfig && !osc && !m_bFromFlash && !flashNewer && g_SystemManager.IsCardReady()) {
        if (CardReadFile(name, buffer, R7_CARD_READ_MAX, &length) != FX_SUCCESS) {
            g_Log.AddEntry(6, name, nullptr);
            // The new file serves the next read; this one still reports failure.
            ToFile(name, 0);
            PutBuffer1();
            return 0;
        }
    } else {
        struct tfshdr* header = mon_tfsstat(name);
        if (!header) {
            g_Log.AddEntry(6, name, nullptr);
            if (isConfig) {
                // ToFile on an object of type R7_FILE_CONFIG would write the settings in force, so
                // the factory file goes through an object of its own.
                CDefaultConfigFile* factory = new CDefaultConfigFile();
                factory->ToFile(nullptr, 0);
                delete factory;
            } else {
                ToFile(name, 0);
            }
            PutBuffer1();
            return 0;
        }
        // A compressed file is measured by its expanded size. The check has to precede
        // mon_tfsopen, which is given the buffer but no limit.
        length = (header->flags & TFS_CPRS) ? header->rawsize : header->filsize;
        if (length >= XML_BUFFER1_SIZE || mon_tfsopen(name, TFS_WHOLEFILE, buffer) < 0)
            length = 0xFFFFFFFFUL;  // unreadable: handled below as not well formed
        else if (osc) {
            // An .OSC file is only loaded as proof that it can be read; FromFile then has it
            // converted.
            PutBuffer1();
            return 1;
        }
    }

    bool parsed = false;
    if (length != 0xFFFFFFFFUL) {
        // Expat takes no more input after a final call, so the parser is reset before each
        // document.
        XML_Reset();
        parsed = XML_Parse(m_Parser, reinterpret_cast<const char*>(buffer), static_cast<int>(length), 1) ==
                 XML_STATUS_OK;
    }
    if (parsed) {
        result = 1;
    } else {
        g_Log.AddEntry(3, name, nullptr);
        // Both copies go, so that the damaged text is not read again from the other place.
        fx_file_delete(&g_FileSystem_SD.m_Media, name);
        mon_tfsunlink(name);
        ToFile(name, 0);
        result = 0;
    }
    PutBuffer1();
    return result;
}

// The result is no measure of success: the writers' own results are dropped, and system,
// diagnostics and schedule files give 0 even after a write. Only the log uses `size`, where 0
// stands for 100000.
int CR7XMLParser::ToFile(char* name, unsigned int size)
{
    switch (GetFileType()) {
    case R7_FILE_LOG:
        WriteLogEntry(name ? name : const_cast<char*>("LOG.XML"), size ? size : 100000);
        return 1;
    case R7_FILE_DEFAULT_CONFIG:
        WriteDravDefaultConfig(name ? name : const_cast<char*>("CONFIG.XML"));
        return 1;
    case R7_FILE_CONFIG:
        WriteCurrentConfig(name ? name : const_cast<char*>("CONFIG.XML"));
        return 1;
    case R7_FILE_STATUS:
        WriteStatus(name ? name : const_cast<char*>("STATUS.XML"));
        return 1;
    case R7_FILE_DIRECTORY:
        WriteDirectory(name ? name : const_cast<char*>("DIRECTORY.XML"));
        return 1;
    case R7_FILE_SYSTEM:
        WriteSystem(name ? name : const_cast<char*>("SYSTEM.XML"));
        return 0;
    case R7_FILE_DIAGNOSTICS:
        WriteDiagnostics(name ? name : const_cast<char*>("DIAGNOSTICS.XML"));
        return 0;
    case R7_FILE_PLAYLIST:
        WritePlaylist(name ? name : const_cast<char*>("PLAYLIST.XML"));
        return 1;
    case R7_FILE_SCHEDULE:
        if (name && *name)
            WriteSchedule(name);
        return 0;
    default:
        return 0;
    }
}

namespace {
bool HasHighByte(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p >= 0x80)
            return true;
    return false;
}
} // namespace

void CR7XMLParser::startElement(const char* name, const char** attributes)
{
    // The writers put a byte of 0x80 or above as a character reference,
    // which expat hands over as UTF-8: the values are turned back into the
    // bytes they were written from before any element reads them.
    std::vector<const char*> pointers;
    std::vector<std::string> values;
    m_ppReceived = attributes;
    bool high = false;
    for (size_t i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2)
        high = high || HasHighByte(attributes[i + 1]);
    if (high) {
        for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
            std::string value(attributes[i + 1]);
            // A character from U+0080 to U+00FF takes two bytes in UTF-8 and one here (C3 A9
            // becomes E9), so the result fits in the string it is read from.
            value.resize(xml_bytes_from_utf8(attributes[i + 1], &value[0], value.size() + 1));
            values.push_back(value);
        }
        // Pointers are taken only when `values` is complete; a later push_back could move the
        // strings and leave them dangling.
        for (size_t i = 0; i < values.size(); ++i) {
            pointers.push_back(attributes[2 * i]);
            pointers.push_back(values[i].c_str());
        }
        // The handlers stop at a null name, as in expat's own list.
        pointers.push_back(nullptr);
        attributes = pointers.data();
    }
    switch (m_nReadingState) {
    case R7_STATE_EXPECT_PL:
        if (NameIs(name, "PL"))
            m_nReadingState = R7_STATE_IN_PL;
        break;
    case R7_STATE_EXPECT_DIR:
        if (NameIs(name, "DIR"))
            m_nReadingState = R7_STATE_IN_DIR;
        break;
    case R7_STATE_EXPECT_CFG:
        if (NameIs(name, "CFG")) {
            // The root's attributes must be in the staging record before AddEntry hands it on.
            ReadConfigRoot(attributes);
            AddEntry(reinterpret_cast<unsigned char*>(r7_staging_config()));
            m_nReadingState = R7_STATE_IN_CFG;
        }
        break;
    case R7_STATE_EXPECT_SCH:
        if (NameIs(name, "SCH"))
            m_nReadingState = R7_STATE_IN_SCH;
        break;
    case R7_STATE_IN_CFG:
        ReadConfigChild(name, attributes);
        break;
    case R7_STATE_IN_SCH:
    case R7_STATE_IN_SCH_ENTRY:
        ReadScheduleChild(name, attributes);
        break;
    case R7_STATE_IN_SYS:
        ReadSystemChild(name, attributes);
        break;
    case R7_STATE_IN_PL:
        if (NameIs(name, "ENT"))
            ReadPlaylistEntry(attributes);
        break;
    case R7_STATE_EXPECT_SYS:
        if (NameIs(name, "SYS"))
            m_nReadingState = R7_STATE_IN_SYS;
        break;
    case R7_STATE_IN_WEXO:
        ReadWexoChild(name, attributes);
        break;
    default:
        // Idle, directory and done ignore every element.
        break;
    }
    m_ppReceived = nullptr;
}

bool CR7XMLParser::ReceivedAsBytes(int i) const
{
    // Conversion keeps the order of the list, so an index into the converted attributes fits the
    // received ones too.
    return !m_ppReceived || xml_text_is_bytes(m_ppReceived[i]);
}

// Closing tags of child elements change nothing. The end of WEXO leads back to R7_STATE_IN_CFG, so
// that elements after the sign block are read as configuration again.
void CR7XMLParser::endElement(const char* name)
{
    switch (m_nReadingState) {
    case R7_STATE_EXPECT_SCH:
    case R7_STATE_IN_SCH:
    case R7_STATE_IN_SCH_ENTRY:
        if (NameIs(name, "SCH"))
            m_nReadingState = R7_STATE_DONE;
        break;
    case R7_STATE_IN_PL:
        if (NameIs(name, "PL"))
            m_nReadingState = R7_STATE_DONE;
        break;
    case R7_STATE_IN_DIR:
        if (NameIs(name, "DIR"))
            m_nReadingState = R7_STATE_DONE;
        break;
    case R7_STATE_IN_CFG:
        if (NameIs(name, "CFG"))
            m_nReadingState = R7_STATE_DONE;
        break;
    case R7_STATE_EXPECT_SYS:
    case R7_STATE_IN_SYS:
        if (NameIs(name, "SYS"))
            m_nReadingState = R7_STATE_DONE;
        break;
    case R7_STATE_IN_WEXO:
        if (NameIs(name, "WEXO"))
            m_nReadingState = R7_STATE_IN_CFG;
        break;
    default:
        break;
    }
}

// Reading "CONFIG.XML": the root element "CFG", its children and the
// "WEXO" sign block. Sign settings go into the staging record; everything
// else is applied at once to the object that owns it.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "comm/CComm.h"
#include "comm/CCommEntry.h"
#include "comm/CK27ApplicationLayer.h"
#include "comm/CR7Enet.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfig.h"
#include "system/CConfigFile.h"
#include "system/CLogManager.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "common/cpu/mon_calls.h"

namespace {

// Index of the display-driver record of the "WEXO" block being read.
int s_nWexoDD = 0;

// Tests only the start of the value and minds case: "ONE" counts as "ON", while "off" does not
// count as "OFF".
bool Is(const char* value, const char* keyword)
{
    return CR7XMLParser::NameIs(value, keyword);
}

// Bounded copy into a fixed text field.
void CopyText(char* field, size_t fieldSize, const char* value)
{
    // The whole field is cleared first, so no part of a longer earlier text remains. A value that
    // is too long is cut to leave room for the terminator, and a null value leaves the field
    // empty.
    memset(field, 0, fieldSize);
    if (value)
        snprintf(field, fieldSize, "%s", value);
}

int DigitsOf(long value)
{
    // Counts the characters of the number as printed, 3 for 128. ReadSize uses this to step over
    // the width, which therefore has to be written without leading zeros for the offset to be
    // right.
    char tmp[24];
    return snprintf(tmp, sizeof tmp, "%ld", value);
}

// "<h>x<w>": height at the start; the first 'x' or 'X' among the first five
// characters ends it, else the width starts at the sixth. Returns the
// offset just after the width's digits.
size_t ReadSize(const char* value, int32_t* height, int32_t* width)
{
    // For "96x128RGB64K" the height is 96, the 'x' at index 2 puts the width at index 3, and the
    // three digits of 128 give the returned offset 6, where "RGB64K" begins.
    const size_t len = strlen(value);
    *height = static_cast<int32_t>(CR7XMLParser::ReadDecimal(value));
    size_t widthAt = 5;
    for (size_t i = 0; i < 5 && i < len; ++i) {
        if (value[i] == 'x' || value[i] == 'X') {
            widthAt = i + 1;
            break;
        }
    }
    // Keeps a short text within its bounds: for "96" the start drops from 5 to 2, the width reads
    // as 0 from the empty rest, and the returned offset is 2.
    if (widthAt > len)
        widthAt = len;
    *width = static_cast<int32_t>(CR7XMLParser::ReadDecimal(value + widthAt));
    size_t end = widthAt + size_t(DigitsOf(*width));
    return end > len ? len : end;
}

// A colour word of the "type" attribute with the code and depth it puts into the staging record.
struct ColourWord {
    const char* word;
    uint8_t code;
    uint8_t depth;
};

// The order of the rows does not matter, because ReadSignType compares lengths as well: "MONO1"
// cannot capture "MONO16".
const ColourWord kColourWords[] = {
    {"RGB16M", 7, 24}, {"RGB64K", 7, 16}, {"RGB32K", 7, 15}, {"RGB256", 7, 8},  {"RGB8", 7, 3},
    {"TRI256", 3, 8},  {"TRI64", 3, 4},   {"TRI16", 3, 2},   {"TRI3", 3, 2},    {"MONO256", 1, 8},
    {"MONO64", 1, 6},  {"MONO16", 1, 4},  {"MONO1", 1, 1},
};

// Takes "<h>x<w>", a colour word and, after a dot, an optional family. "96x128RGB64K.NMQ" gives
// height 96, width 128, code 7, depth 16 and lineSign 0. Size and colour go to the staging record,
// while the family and the module ID act on the display at once.
void ReadSignType(CConfig* staging, const char* value)
{
    size_t pos = ReadSize(value, &staging->m_nHeight, &staging->m_nWidth);
    const char* word = value + pos;
    // The rest of the value must be exactly "AUTO". With a family behind it, as in "AUTO.NP", the
    // word goes through the table instead, matches no row and gets the default colour.
    if (strcmp(word, "AUTO") == 0) {
        // The low four bits choose both colour and image. Values 5 to 8 share a colour but not an
        // image, and any value outside 3 to 8 takes the last branch.
        const unsigned board = reg_read32(0xF0000000) & 0x0F;
        const char* image;
        if (board == 3 || board == 4) {
            staging->m_nColorCode = 1;
            staging->m_nColorDepth = 6;
            image = "KX27594.RBF";
        } else if (board == 5 || board == 6) {
            staging->m_nColorCode = 3;
            staging->m_nColorDepth = 8;
            image = "KX38162.RBF";
        } else if (board == 7 || board == 8) {
            staging->m_nColorCode = 3;
            staging->m_nColorDepth = 8;
            image = "KX27594.RBF";
        } else {
            staging->m_nColorCode = 7;
            staging->m_nColorDepth = 15;
            image = "KX49275.RBF";
        }
        g_Display.m_DisplayDriver.SetModuleID(const_cast<char*>(image));
        return;
    }
    // The colour word runs to the next separator and is matched whole.
    size_t wordLength = strcspn(word, ".");
    // These stay in force when the word is empty or not in the table; they equal the "RGB32K" row.
    staging->m_nColorCode = 7;
    staging->m_nColorDepth = 15;
    for (const ColourWord& c : kColourWords) {
        if (strlen(c.word) == wordLength && strncmp(word, c.word, wordLength) == 0) {
            staging->m_nColorCode = c.code;
            staging->m_nColorDepth = c.depth;
            break;
        }
    }
    // Without a dot there is no family, and lineSign keeps its value, as it does for a family
    // other than the two below.
    if (word[wordLength] == '\0')
        return;
    const char* family = word + wordLength + 1;
    if (Is(family, "NMQ"))
        g_Display.lineSign = 0;
    else if (Is(family, "NP"))
        g_Display.lineSign = 1;
}

// Gamma written with two decimals ("2.50" is 250); one decimal counts as
// tenths ("2.5" is 250 as well).
uint16_t ReadGamma(const char* value)
{
    // Works in whole numbers: "2.05" gives 200 + 0 + 5 = 205. Digits after the second decimal are
    // dropped, and "2." gives 200.
    long whole = CR7XMLParser::ReadDecimal(value);
    long hundredths = 0;
    const char* dot = strchr(value, '.');
    if (dot) {
        const char* p = dot + 1;
        if (*p >= '0' && *p <= '9') {
            hundredths = (*p - '0') * 10;
            if (p[1] >= '0' && p[1] <= '9')
                hundredths += p[1] - '0';
        }
    }
    return static_cast<uint16_t>(whole * 100 + hundredths);
}

// Returns the largest whole quotient of 120 that is not above the wanted rate. For 50 the loop
// tries 120, then 60, and returns 40. Only the low byte of the value counts, so 300 is taken as 44
// and gives 40 as well.
uint8_t StepRateFor(const char* value)
{
    const unsigned v = static_cast<unsigned>(CR7XMLParser::ReadDecimal(value)) & 0xFF;
    // Without this case a rate of 0 would run the loop to i = 121 and return 0. For other values
    // it ends by i = 120 at the latest, where the quotient is 1.
    if (v == 0)
        return 120;
    for (unsigned i = 1;; ++i) {
        if (120 / i <= v)
            return static_cast<uint8_t>(120 / i);
    }
}

// Attribute names compared over the attribute's own length.
bool OwnLengthIs(const char* attribute, const char* name)
{
    // Unlike NameIs, this lets a shortened attribute match but not a longer one. So "mode" is not
    // taken by the earlier test for "mod", while "d" alone would pass for "ds".
    return strncmp(attribute, name, strlen(attribute)) == 0;
}

// Sunday is 0 and saturday 6. The whole word must match in lower case; anything else gives -1.
int WeekdayOf(const char* value)
{
    static const char* const kDays[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    for (int i = 0; i < 7; ++i) {
        if (strcmp(value, kDays[i]) == 0)
            return i;
    }
    return -1;
}

// The identity given in the configuration: stored, then handed to the web clients.
void TakeIdentity(const char* value)
{
    // A value that WriteGUID does not accept is not passed on, so the web clients keep the
    // identity they had.
    if (g_SystemManager.WriteGUID(value))
        g_WebClientManager.SetGuid(value);
}

void WriteWexo16(unsigned offset, long value)
{
    // Only the low 16 bits are kept: 65537 is stored as 1 and -1 as 0xFFFF.
    g_ConfigFile.m_Config.WexoPut16(offset, static_cast<uint16_t>(value));
}

// Stores the upper half first: 0x00012345 puts 0x0001 at the offset and 0x2345 two bytes further
// on.
void WriteWexo32High(unsigned offset, unsigned long value)
{
    g_ConfigFile.m_Config.WexoPut16(offset, static_cast<uint16_t>(value >> 16));
    g_ConfigFile.m_Config.WexoPut16(offset + 2, static_cast<uint16_t>(value));
}

} // namespace

// Walks name and value pairs up to the null name. The first test that matches takes the attribute,
// and since most tests accept longer names too, a new attribute must be checked against the ones
// tested before it.
void CR7XMLParser::ReadConfigRoot(const char** a)
{
    CConfig* staging = r7_staging_config();
    for (int i = 0; a && a[i]; i += 2) {
        const char* n = a[i];
        const char* v = a[i + 1];
        if (NameIs(n, "type")) {
            ReadSignType(staging, v);
        } else if (OwnLengthIs(n, "mod")) {
            // An empty value keeps the module size held so far.
            if (*v)
                ReadSize(v, &staging->m_nModuleHeight, &staging->m_nModuleWidth);
        } else if (OwnLengthIs(n, "ds")) {
            CopyText(staging->m_szDisplayName, sizeof staging->m_szDisplayName, v);
        } else if (OwnLengthIs(n, "datakey")) {
            // Anything that does not start with "OFF", the empty text included, switches this on;
            // "multicast" follows the same rule.
            staging->m_bDataKey = Is(v, "OFF") ? 0 : 1;
        } else if (NameIs(n, "multicast")) {
            g_Enet.m_bMulticast = Is(v, "OFF") ? 0 : 1;
        } else if (NameIs(n, "to")) {
            g_Peripheral.m_Temperature.SetTemperatureOffset(static_cast<int>(ReadDecimal(v)));
        } else if (NameIs(n, "rfr")) {
            // The rate is rounded down to one that divides out of 120, so the display may run at a
            // lower rate than the file names.
            g_Display.stepRate = StepRateFor(v);
        } else if (NameIs(n, "logmax")) {
            g_Log.SetMaxLogSize(static_cast<unsigned int>(ReadDecimal(v)));
        } else if (NameIs(n, "loglevel")) {
            // The value needs its "0x": a plain "3" is read as 0. Only the low byte is used.
            g_Log.SetLogLevel(static_cast<unsigned char>(ahextoi(v) & 0xFF));
        } else if (NameIs(n, "mode")) {
            // An empty value switches the flash file system off and one starting with "1" switches
            // it on; other values, "0" among them, leave the setting alone.
            if (*v == '\0')
                CK27ApplicationLayer::m_bUseFlashFileSystem = 0;
            else if (Is(v, "1"))
                CK27ApplicationLayer::m_bUseFlashFileSystem = 1;
        } else if (NameIs(n, "mid")) {
            // A "type" ending in AUTO sets the module ID as well, so of the two attributes the one
            // written later in the element stands.
            g_Display.m_DisplayDriver.SetModuleID(const_cast<char*>(v));
        } else if (NameIs(n, "gamma")) {
            staging->m_nGamma = ReadGamma(v);
        } else if (NameIs(n, "t_mod")) {
            g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nThermalShare = static_cast<int32_t>(ReadDecimal(v));
        } else if (NameIs(n, "thermaldimming_mod")) {
            // Only "OFF" acts, here and in the two tests that follow: this reader can switch these
            // parts of thermal dimming off but not on again.
            if (Is(v, "OFF"))
                g_ThermalDimmingManager.m_bModuleEnabled = 0;
        } else if (NameIs(n, "thermaldimming_mlc")) {
            if (Is(v, "OFF"))
                g_ThermalDimmingManager.m_bMLCEnabled = 0;
        } else if (NameIs(n, "thermaldimming_onboard")) {
            if (Is(v, "OFF"))
                g_ThermalDimmingManager.m_bControllerEnabled = 0;
        } else if (NameIs(n, "t_rel")) {
            g_ThermalDimmingManager.m_nReliefLevel = static_cast<int32_t>(ReadDecimal(v));
        } else if (NameIs(n, "tph")) {
            g_ThermalDimmingManager.m_nUpperThreshold = static_cast<int32_t>(ReadDecimal(v));
        } else if (NameIs(n, "tpl")) {
            g_ThermalDimmingManager.m_nLowerThreshold = static_cast<int32_t>(ReadDecimal(v));
        } else if (NameIs(n, "ldl")) {
            g_Peripheral.m_Light.m_nMinBrightness = static_cast<uint8_t>(ReadDecimal(v));
        } else if (NameIs(n, "hdl")) {
            g_Peripheral.m_Light.m_nMaxBrightness = static_cast<uint8_t>(ReadDecimal(v));
        } else if (NameIs(n, "autodimstart")) {
            g_Peripheral.m_Light.SetAutoDimStart(static_cast<unsigned short>(ReadDecimal(v)));
        } else if (NameIs(n, "autodimstop")) {
            g_Peripheral.m_Light.SetAutoDimStop(static_cast<unsigned short>(ReadDecimal(v)));
        } else if (NameIs(n, "bseq")) {
            // As with thermal dimming, "OFF" is the only value that has an effect.
            if (Is(v, "OFF"))
                g_Display.bootSequenceOn = 0;
        } else if (NameIs(n, "pp")) {
            staging->m_nModulePitch = static_cast<int16_t>(ReadDecimal(v));
        } else if (NameIs(n, "dsn")) {
            staging->m_nDsn = static_cast<int32_t>(ReadDecimal(v));
        } else if (NameIs(n, "csn")) {
            staging->m_nCsn = static_cast<int32_t>(ReadDecimal(v));
        } else if (NameIs(n, "acsn")) {
            staging->m_nAcsn = static_cast<int32_t>(ReadDecimal(v));
        } else if (NameIs(n, "acman")) {
            CopyText(staging->m_szAcman, sizeof staging->m_szAcman, v);
        } else if (NameIs(n, "sdmode")) {
            // An empty value leaves the mode unchanged; otherwise its low byte is stored.
            if (*v)
                g_SystemManager.m_nSDCardMode = static_cast<uint32_t>(ReadDecimal(v)) & 0xFF;
        } else if (NameIs(n, "fc")) {
            // "DF" has to be the whole value and stands for two faces with doubleFace set. A
            // number sets the count and clears doubleFace, even when it is 2; an empty value
            // changes neither.
            if (strcmp(v, "DF") == 0) {
                g_Display.faceCount = 2;
                g_Display.doubleFace = 1;
            } else if (*v) {
                g_Display.faceCount = static_cast<uint8_t>(ReadDecimal(v));
                g_Display.doubleFace = 0;
            }
        } else if (NameIs(n, "mult")) {
            if (*v)
                g_Comm.SetK27Multiplier(static_cast<unsigned char>(ReadDecimal(v)));
        } else if (NameIs(n, "discovery")) {
            // Both spellings are tested because Is minds case; "Off" would leave discovery on.
            g_Comm.m_bDiscovery = (Is(v, "off") || Is(v, "OFF")) ? 0 : 1;
        }
    }
}

// The password is held as every text of the file, one byte a character
// (U+0000 to U+00FF); a password with a character beyond that cannot be
// held: it is refused and the password held before stays.
void CR7XMLParser::ReadPassword(int index, const char* value)
{
    // `index` is the place of the value, not of its name. The test has to look at the received
    // UTF-8 text, because `value` may already be in the byte form.
    if (!ReceivedAsBytes(index)) {
        g_Log.AddEntry(11, const_cast<char*>("CONFIG.XML: password refused, a character above U+00FF"), nullptr);
        return;
    }
    CopyText(g_Enet.m_szPassword, sizeof g_Enet.m_szPassword, value);
}

// Every PORT element fills the same staging record, so an attribute that is left out takes the
// value of the PORT read before it. The record is handed to g_Comm once the whole element has been
// read.
void CR7XMLParser::ReadPort(const char** a)
{
    CCommEntry* port = r7_staging_port();
    for (int i = 0; a && a[i]; i += 2) {
        const char* n = a[i];
        const char* v = a[i + 1];
        if (NameIs(n, "type")) {
            // An unknown word stores 0 rather than leaving the type of the previous port;
            // "protocol" does the same.
            if (Is(v, "TCPIP"))
                port->m_nType = 2;
            else if (Is(v, "UDPIP"))
                port->m_nType = 4;
            else if (Is(v, "DIRECT"))
                port->m_nType = 1;
            else if (Is(v, "MODEM"))
                port->m_nType = 3;
            else
                port->m_nType = 0;
        } else if (NameIs(n, "num")) {
            port->m_nPort = static_cast<uint16_t>(ReadDecimal(v));
        } else if (NameIs(n, "protocol")) {
            if (Is(v, "K27"))
                port->m_nProtocol = 1;
            else if (Is(v, "RTD"))
                port->m_nProtocol = 2;
            else if (Is(v, "TKR"))
                port->m_nProtocol = 3;
            else if (Is(v, "BR"))
                port->m_nProtocol = 4;
            else if (Is(v, "DE"))
                port->m_nProtocol = 5;
            else if (Is(v, "DD"))
                port->m_nProtocol = 6;
            else if (Is(v, "DSC"))
                port->m_nProtocol = 7;
            else
                port->m_nProtocol = 0;
        } else if (NameIs(n, "baud")) {
            port->m_nBaudRate = static_cast<uint32_t>(ReadDecimal(v));
        } else if (NameIs(n, "initstr")) {
            // There is one modem string for the whole of g_Comm, not one per port: the last PORT
            // with a non-empty "initstr" decides it.
            if (*v) {
                // 48 characters and a carriage return within the 50-byte field.
                memset(g_Comm.m_szModemInit, 0, sizeof g_Comm.m_szModemInit);
                // For a 50-byte field the size passed is 49, so at most 48 characters are written;
                // strcat then puts the return at index 48 and the terminator at 49.
                snprintf(g_Comm.m_szModemInit, sizeof g_Comm.m_szModemInit - 1, "%s", v);
                strcat(g_Comm.m_szModemInit, "\r");
            }
        }
    }
    g_Comm.AddEntry(port);
}

// Clock settings are applied as they are met. The daylight saving dates are collected first, since
// attributes may come in any order and SetDSTDates needs them together.
void CR7XMLParser::ReadTime(const char** a)
{
    struct tm start, stop;
    memset(&start, 0, sizeof start);
    memset(&stop, 0, sizeof stop);
    // Without "sdt_dst" no dates are set, even if the other daylight saving attributes are there.
    // With a start but no "edt_dst", the stop fields are passed on as zeros.
    bool haveStart = false;
    // -1 is passed on when the day is missing or is not a name WeekdayOf knows.
    int startDay = -1, stopDay = -1;
    CClock& clock = g_Peripheral.m_Clock;
    for (int i = 0; a && a[i]; i += 2) {
        const char* n = a[i];
        const char* v = a[i + 1];
        if (NameIs(n, "dst")) {
            // Expects a number: "ON" reads as 0 and so switches daylight saving off.
            clock.EnableDaylightSavings(ReadDecimal(v) != 0);
        } else if (NameIs(n, "zn")) {
            clock.SetTimeZoneOffset(static_cast<short>(ReadDecimal(v)));
        } else if (NameIs(n, "clk")) {
            clock.SetClockSource(static_cast<unsigned char>(ReadDecimal(v)));
        } else if (NameIs(n, "sdt_dst")) {
            ParseTimeString(&start, v);
            haveStart = true;
        } else if (NameIs(n, "sday_dst")) {
            startDay = WeekdayOf(v);
        } else if (NameIs(n, "edt_dst")) {
            ParseTimeString(&stop, v);
        } else if (NameIs(n, "eday_dst")) {
            stopDay = WeekdayOf(v);
        }
    }
    if (haveStart)
        SetDSTDates(start.tm_mon, start.tm_mday, start.tm_hour, startDay, stop.tm_mon, stop.tm_mday, stop.tm_hour,
                    stopDay);
}

void CR7XMLParser::ReadAddr(const char** a)
{
    for (int i = 0; a && a[i]; i += 2) {
        const char* n = a[i];
        const char* v = a[i + 1];
        if (NameIs(n, "sw")) {
            g_Peripheral.m_Address.m_nSoftwareAddress = static_cast<uint8_t>(ReadDecimal(v));
        } else if (NameIs(n, "ertd")) {
            g_Peripheral.m_Address.m_nRTDAddress = static_cast<uint8_t>(ReadDecimal(v));
        } else if (NameIs(n, "ip")) {
            // The address, the mask and the gateway are stored as variables in the monitor's
            // environment, not in g_Enet as the switches below are.
            mon_setenv("IPADD", v);
        } else if (NameIs(n, "msk")) {
            mon_setenv("NETMASK", v);
        } else if (NameIs(n, "gtw")) {
            mon_setenv("GIPADD", v);
        } else if (NameIs(n, "ping")) {
            g_Enet.m_bPing = Is(v, "OFF") ? 0 : 1;
        } else if (NameIs(n, "http")) {
            g_Enet.m_bHttp = Is(v, "OFF") ? 0 : 1;
        } else if (NameIs(n, "hto")) {
            long t = ReadDecimal(v);
            // Zero, a negative number or a text without a number leaves the timeout in force.
            if (t > 0)
                g_WebClientManager.SetHttpTimeout(static_cast<unsigned long>(t));
        } else if (NameIs(n, "hph")) {
            long p = ReadDecimal(v);
            // A port outside 1024 to 65534 is ignored, and the earlier one stays; "hpl" below is
            // held to the same range.
            if (p >= 1024 && p <= 65534)
                g_WebClientManager.SetHighPort(static_cast<unsigned long>(p));
        } else if (NameIs(n, "hpl")) {
            long p = ReadDecimal(v);
            if (p >= 1024 && p <= 65534)
                g_WebClientManager.SetLowPort(static_cast<unsigned long>(p));
        } else if (NameIs(n, "dhcp")) {
            // The value is a host name and not a switch; an empty one clears the name.
            CopyText(g_Enet.m_szHostName, sizeof g_Enet.m_szHostName, v);
        } else if (NameIs(n, "dsw")) {
            g_Peripheral.m_DcioBoard.m_bInput1Enabled = Is(v, "OFF") ? 0 : 1;
        } else if (NameIs(n, "id")) {
            // Set whether or not the identity is accepted. It holds back only the "id" of DSC and
            // AUC elements read after this one, so the order of elements in the file counts.
            s_bIdentityTaken = 1;
            TakeIdentity(v);
        }
    }
}

void CR7XMLParser::ReadOut(const char** a)
{
    // A new record for each element, so unlike with PORT nothing carries over from the element
    // before. It exists only during this call, and AddEntry must not keep its address.
    CIOPort port;
    for (int i = 0; a && a[i]; i += 2) {
        const char* n = a[i];
        const char* v = a[i + 1];
        if (NameIs(n, "port")) {
            port.m_nPort = static_cast<int8_t>(ReadDecimal(v));
        } else if (NameIs(n, "id")) {
            port.m_nBoardId = static_cast<uint32_t>(ahextoi(v));
        } else if (NameIs(n, "mask")) {
            if (v[0] == '0' && v[1] == 'x') {
                const char* p = v + 2;
                // Two digits make one byte, up to five bytes: "0x0102" sets m_Mask[0] to 1 and
                // m_Mask[1] to 2 and leaves the rest as constructed. A single digit left at the
                // end is dropped.
                for (int b = 0; b < 5 && p[0] && p[1]; ++b, p += 2) {
                    // The "0x" is put in front of each pair because ahextoi returns 0 without it.
                    char pair[5] = {'0', 'x', p[0], p[1], 0};
                    port.m_Mask[b] = static_cast<uint8_t>(ahextoi(pair));
                }
            }
        }
    }
    g_Peripheral.m_IOManager.AddEntry(&port);
}

void CR7XMLParser::ReadNpro(const char** a)
{
    // These values go straight into g_ConfigFile's configuration and not into the staging record
    // that ReadConfigRoot fills.
    _CDRN4_SIGN_CONFIG& c = g_ConfigFile.m_Config.m_Cdrn4;
    struct {
        const char* name;
        int16_t* field;
    } const matrix[] = {{"ccrr", &c.ccrr}, {"ccrg", &c.ccrg}, {"ccrb", &c.ccrb}, {"ccgr", &c.ccgr}, {"ccgg", &c.ccgg},
                        {"ccgb", &c.ccgb}, {"ccbr", &c.ccbr}, {"ccbg", &c.ccbg}, {"ccbb", &c.ccbb}};
    for (int i = 0; a && a[i]; i += 2) {
        const char* n = a[i];
        const char* v = a[i + 1];
        bool done = false;
        // The nine names have the same length, so none can capture another despite the prefix
        // test, and the order of the table is free.
        for (const auto& m : matrix) {
            if (NameIs(n, m.name)) {
                *m.field = static_cast<int16_t>(ReadDecimal(v));
                done = true;
                break;
            }
        }
        // The break above leaves only the inner loop; this skips the remaining tests for an
        // attribute already stored.
        if (done)
            continue;
        if (NameIs(n, "gtable")) {
            CopyText(c.gtable, sizeof c.gtable, v);
        } else if (NameIs(n, "ilctrl")) {
            c.ilctrl = static_cast<uint8_t>(ahextoi(v));
        } else if (NameIs(n, "ilmsk")) {
            if (v[0] == '0' && v[1] == 'x') {
                // The first eight digits form the high word and the next eight the low one:
                // "0x0000000100000002" gives 1 and 2. A shorter mask goes into the high word
                // alone, so "0x5" gives 5 and 0. Eleven bytes hold "0x", eight digits and the
                // terminator.
                char high[11] = "0x";
                char low[11] = "0x";
                strncat(high, v + 2, 8);
                // Makes sure that v + 10 still lies within the text. Otherwise `low` stays "0x",
                // which ahextoi reads as 0.
                if (strlen(v + 2) > 8)
                    strncat(low, v + 10, 8);
                c.ilmskHigh = static_cast<uint32_t>(ahextoi(high));
                c.ilmskLow = static_cast<uint32_t>(ahextoi(low));
            } else {
                c.ilmskHigh = 0;
                c.ilmskLow = 0;
            }
        }
    }
}

void CR7XMLParser::ReadMx4(const char** a)
{
    _CDRN4_SIGN_CONFIG& c = g_ConfigFile.m_Config.m_Cdrn4;
    for (int i = 0; a && a[i]; i += 2) {
        const char* n = a[i];
        const char* v = a[i + 1];
        if (NameIs(n, "ttable")) {
            CopyText(c.ttable, sizeof c.ttable, v);
        } else if (NameIs(n, "spd")) {
            long s = ReadDecimal(v);
            // A speed outside 21 to 255 is ignored, which also means that the cast to one byte
            // loses nothing.
            if (s >= 21 && s <= 255)
                g_Display.m_DisplayDriver.m_nConfiguredLinkSpeed = static_cast<uint8_t>(s);
        }
    }
}

// Applies one child element of CFG, mostly at once and to the object that owns the setting. The
// tests for ORV, ORP and ORVN stand alone, the others form one chain in which the first match ends
// the search. An unknown element is passed over.
void CR7XMLParser::ReadConfigChild(const char* name, const char** a)
{
    // "ORVN" also passes the test for "ORV" (whose attributes it does not carry).
    if (NameIs(name, "ORV")) {
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "url"))
                g_WebClientManager.SetContentUrl(v);
            else if (NameIs(n, "client")) {
                // Only "ON" has an effect; another value does not switch the client off. The same
                // goes for ORP below.
                if (Is(v, "ON"))
                    g_WebClientManager.EnableSchedClient(true);
            } else if (NameIs(n, "cmp"))
                g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.SetCompressionLevel(
                    static_cast<unsigned char>(ReadDecimal(v)));
        }
    }
    if (NameIs(name, "ORP")) {
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "url"))
                g_WebClientManager.m_OrvnWsClient.m_Notifications.SetPollUrl(v);
            else if (NameIs(n, "client")) {
                if (Is(v, "ON"))
                    g_WebClientManager.EnablePollClient(true);
            }
        }
    }
    // Must not become an else branch of the ORV test: an ORVN element passes that one too and
    // still has to get here.
    if (NameIs(name, "ORVN")) {
        COrvnWsClient& ws = g_WebClientManager.m_OrvnWsClient;
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            long x = ReadDecimal(v);
            if (NameIs(n, "retrydur")) {
                // Values that are too small are raised here and for "pi", so a text without a
                // number gives 20 and 3. "mindur" and "maxdur" instead ignore a value out of
                // range: 200 is accepted for the first, 400 is not for the second.
                ws.m_PlayerAppLayer.m_nRetryInterval = static_cast<uint32_t>(x <= 20 ? 20 : x);
            } else if (NameIs(n, "pi")) {
                ws.m_nPollInterval = static_cast<uint32_t>(x <= 3 ? 3 : x);
            } else if (NameIs(n, "mindur")) {
                if (x >= 200)
                    g_QuorvaneScheduleManager.m_ulMinSignDuration = static_cast<uint32_t>(x);
            } else if (NameIs(n, "maxdur")) {
                if (x > 400)
                    g_QuorvaneScheduleManager.m_ulMaxSignDuration = static_cast<uint32_t>(x);
            } else if (NameIs(n, "ep")) {
                if (Is(v, "ON"))
                    ws.m_PlayerAppLayer.m_nStartupParseMode = 2;
            } else if (NameIs(n, "pml")) {
                // Only a result of 0 acts. ahextoi also gives 0 for a text without "0x", so a
                // plain "3" sets the level to 0, while "0x3" changes nothing.
                if (ahextoi(v) == 0)
                    ws.m_Notifications.SetPlayerMessageLevel(0);
            }
        }
    }

    if (NameIs(name, "PORT")) {
        ReadPort(a);
    } else if (NameIs(name, "TIME")) {
        ReadTime(a);
    } else if (NameIs(name, "NTP")) {
        CClock& clock = g_Peripheral.m_Clock;
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "pri")) {
                CopyText(clock.m_szPrimaryServer, sizeof clock.m_szPrimaryServer, v);
            } else if (NameIs(n, "sec")) {
                CopyText(clock.m_szSecondaryServer, sizeof clock.m_szSecondaryServer, v);
            } else if (NameIs(n, "freq")) {
                long f = ReadDecimal(v);
                // The interval is 120 steps for each unit of "freq": 60 gives 7200. Values below 1
                // count as 1, and those above 44000 are held at 44000 * 120 = 5280000.
                uint32_t steps = 120;
                if (f > 44000)
                    steps = 5280000;
                else if (f >= 1)
                    steps = static_cast<uint32_t>(f) * 120;
                clock.m_SntpClient.m_nInterval = steps;
            } else if (NameIs(n, "client")) {
                clock.m_bSntpEnabled = Is(v, "ON") ? 1 : 0;
            }
        }
    } else if (NameIs(name, "TKR") || NameIs(name, "DVW")) {
        // window elements of older files: accepted, nothing to apply
    } else if (NameIs(name, "ADDR")) {
        ReadAddr(a);
    } else if (NameIs(name, "ENET")) {
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "spd")) {
                // Compared whole, because with the prefix test of Is a value of "100" would be
                // taken for "10". An unknown speed leaves the setting as it is.
                if (strcmp(v, "10") == 0)
                    g_Enet.m_nSpeed = 102;
                else if (strcmp(v, "100") == 0)
                    g_Enet.m_nSpeed = 101;
                else if (Is(v, "AUTO"))
                    g_Enet.m_nSpeed = 100;
            } else if (NameIs(n, "dplx")) {
                if (Is(v, "HALF"))
                    g_Enet.m_nDuplex = 10;
                else if (Is(v, "FULL"))
                    g_Enet.m_nDuplex = 20;
                else if (Is(v, "AUTO"))
                    g_Enet.m_nDuplex = 100;
            }
        }
    } else if (NameIs(name, "DVI")) {
        for (int i = 0; a && a[i]; i += 2) {
            if (NameIs(a[i], "x"))
                g_Display.driverOption1 = static_cast<uint32_t>(ReadDecimal(a[i + 1]));
            else if (NameIs(a[i], "y"))
                g_Display.driverOption2 = static_cast<uint32_t>(ReadDecimal(a[i + 1]));
        }
    } else if (NameIs(name, "SCRTY")) {
        // "auth" is set both ways, and whatever does not start with "ON" switches it off. The
        // password goes through ReadPassword, which needs the index of the value and may refuse
        // it.
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "user"))
                CopyText(g_Enet.m_szUserName, sizeof g_Enet.m_szUserName, v);
            else if (NameIs(n, "pswrd"))
                ReadPassword(i + 1, v);
            else if (NameIs(n, "auth"))
                g_Enet.SetAuthentication(Is(v, "ON"));
        }
    } else if (NameIs(name, "DYNDNS")) {
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "host"))
                CopyText(g_Enet.m_szDynDnsHost, sizeof g_Enet.m_szDynDnsHost, v);
            else if (NameIs(n, "user"))
                CopyText(g_Enet.m_szDynDnsUser, sizeof g_Enet.m_szDynDnsUser, v);
            else if (NameIs(n, "pswrd"))
                CopyText(g_Enet.m_szDynDnsPassword, sizeof g_Enet.m_szDynDnsPassword, v);
            else if (NameIs(n, "router"))
                g_Enet.m_bRouterCheck = Is(v, "OFF") ? 0 : 1;
        }
    } else if (NameIs(name, "DNS")) {
        // The second argument tells the servers apart: 0 for the primary, 1 for the secondary.
        for (int i = 0; a && a[i]; i += 2) {
            if (NameIs(a[i], "pri"))
                g_Enet.SetDnsAddress(a[i + 1], 0);
            else if (NameIs(a[i], "sec"))
                g_Enet.SetDnsAddress(a[i + 1], 1);
        }
    } else if (NameIs(name, "OUT")) {
        ReadOut(a);
    } else if (NameIs(name, "WEXO")) {
        // From the next element on, startElement calls ReadWexoChild, until the closing WEXO tag
        // sets the state back. Attributes of WEXO itself are not read.
        m_nReadingState = R7_STATE_IN_WEXO;
    } else if (NameIs(name, "DSC")) {
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "id")) {
                // An identity from ADDR takes precedence. The flag is not set here, so if both DSC
                // and AUC carry an "id" and ADDR gave none, the one read last is in force.
                if (!s_bIdentityTaken)
                    TakeIdentity(v);
            } else if (NameIs(n, "url")) {
                g_WebClientManager.m_DiagClient.SetServerURL(v);
            } else if (NameIs(n, "client")) {
                // Any value that does not start with "ON" switches these services off, unlike the
                // "client" of AUC, which can only switch on.
                g_WebClientManager.EnableQWDServices(Is(v, "ON"));
            } else if (NameIs(n, "cmp")) {
                g_WebClientManager.m_DiagClient.UseHttpXmlCompressLevel(static_cast<int>(ReadDecimal(v)));
            }
        }
    } else if (NameIs(name, "AUC")) {
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* v = a[i + 1];
            if (NameIs(n, "id")) {
                if (!s_bIdentityTaken)
                    TakeIdentity(v);
            } else if (NameIs(n, "url")) {
                g_WebClientManager.m_AutoUpdateContext.UseServerURL(v);
            } else if (NameIs(n, "port")) {
                g_WebClientManager.m_AutoUpdateContext.m_nPort = static_cast<int32_t>(ReadDecimal(v));
            } else if (NameIs(n, "client")) {
                if (Is(v, "ON"))
                    g_WebClientManager.m_bAutoUpdateEnabled = 1;
            }
        }
    } else if (NameIs(name, "NPRO")) {
        ReadNpro(a);
    } else if (NameIs(name, "MX4")) {
        ReadMx4(a);
    }
}

// Writes the sign block into the binary image in g_ConfigFile's configuration. SIGN, FACE and DD
// elements depend on their order: SIGN resets the counters that FACE and DD raise, and DD selects
// the record that the ROW and COL elements after it fill.
void CR7XMLParser::ReadWexoChild(const char* name, const char** a)
{
    CConfig& cfg = g_ConfigFile.m_Config;
    // Sign values lie in the second half of the image, hence `s` in their offsets; the LREG values
    // are written without it, into the first half.
    const unsigned s = WEXO_HALF_SIZE;
    if (NameIs(name, "SIGN")) {
        // Starts the counts and the face mask from zero, so that reading the file again does not
        // add to the faces and drivers of the read before.
        cfg.WexoPut16(s + WEXO_SIGN_DDCOUNT, 0);
        cfg.WexoPut16(s + WEXO_SIGN_FACECOUNT, 0);
        cfg.WexoPut8(s + WEXO_SIGN_FACEMASK_LO, 0);
        cfg.WexoPut8(s + WEXO_SIGN_FACEMASK_HI, 0);
        // The order fixes where each value is stored, two bytes apart: "ccgg" is entry 4 and goes
        // to WEXO_SIGN_CC + 8.
        static const char* const kCC[9] = {"ccrr", "ccrg", "ccrb", "ccgr", "ccgg", "ccgb", "ccbr", "ccbg", "ccbb"};
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            long v = ReadDecimal(a[i + 1]);
            if (NameIs(n, "pktsize"))
                WriteWexo16(s + WEXO_SIGN_PKTSIZE, v);
            else if (NameIs(n, "xrows"))
                WriteWexo16(s + WEXO_SIGN_ROWS, v);
            else if (NameIs(n, "ycols"))
                WriteWexo16(s + WEXO_SIGN_COLS, v);
            else if (NameIs(n, "xstart"))
                WriteWexo16(s + WEXO_SIGN_XSTART, v);
            else if (NameIs(n, "ystart"))
                WriteWexo16(s + WEXO_SIGN_YSTART, v);
            else if (NameIs(n, "lmult"))
                WriteWexo16(s + WEXO_SIGN_LMULT, v);
            else if (NameIs(n, "ctech"))
                cfg.WexoPut8(s + WEXO_SIGN_CTECH, static_cast<uint8_t>(v));
            else {
                for (int k = 0; k < 9; ++k) {
                    if (NameIs(n, kCC[k])) {
                        WriteWexo16(s + WEXO_SIGN_CC + 2 * k, v);
                        break;
                    }
                }
            }
        }
    } else if (NameIs(name, "LREG")) {
        for (int i = 0; a && a[i]; i += 2) {
            const char* n = a[i];
            const char* text = a[i + 1];
            // The decimal form serves most attributes; "wexoid" and "signmask" are hexadecimal and
            // are read from the text instead.
            long v = ReadDecimal(text);
            if (NameIs(n, "pktsize"))
                WriteWexo16(WEXO_LREG_PKTSIZE, v);
            else if (NameIs(n, "wperline"))
                WriteWexo16(WEXO_LREG_WPERLINE, v);
            else if (NameIs(n, "lperframe"))
                WriteWexo16(WEXO_LREG_LPERFRAME, v);
            else if (NameIs(n, "ah"))
                WriteWexo16(WEXO_LREG_AH, v);
            else if (NameIs(n, "aw"))
                WriteWexo16(WEXO_LREG_AW, v);
            else if (NameIs(n, "fal"))
                WriteWexo16(WEXO_LREG_FAL, v);
            else if (NameIs(n, "wfreq"))
                WriteWexo32High(WEXO_LREG_WFREQ, static_cast<unsigned long>(v));
            else if (NameIs(n, "wexoid"))
                WriteWexo32High(WEXO_LREG_ID, ahextoi(text));
            else if (NameIs(n, "signmask"))
                WriteWexo16(WEXO_LREG_SIGNMASK, static_cast<long>(ahextoi(text)));
            else if (NameIs(n, "prev")) {
                // A value such as "1.2" is split into bytes 1 and 2. The second part is read from
                // the third character on, so the first part must be a single digit. A text shorter
                // than two characters gives 0 for the second byte.
                cfg.WexoPut8(WEXO_LREG_PREV, static_cast<uint8_t>(v));
                cfg.WexoPut8(WEXO_LREG_PREV + 1,
                             static_cast<uint8_t>(strlen(text) >= 2 ? ReadDecimal(text + 2) : 0));
            }
        }
    } else if (NameIs(name, "FACES")) {
    } else if (NameIs(name, "FACE")) {
        // The wrapper FACES also begins with "FACE", so the empty branch for it must stay ahead of
        // this one, or the wrapper would be counted as a face. The same holds for DDS, ROWS and
        // COLS.
        int id = 0;
        uint8_t gamma = 250;
        for (int i = 0; a && a[i]; i += 2) {
            const char* v = a[i + 1];
            if (NameIs(a[i], "gamma")) {
                long g = ReadDecimal(v) * 10;
                if (strlen(v) >= 3 && v[2] >= '0' && v[2] <= '9')
                    g += v[2] - '0';
                gamma = static_cast<uint8_t>(g);
            } else if (NameIs(a[i], "id")) {
                id = static_cast<int>(ReadDecimal(v));
            }
        }
        // An id outside 0 to 15 has no gamma byte to write to, but the face still enters the mask
        // and the count below.
        if (id >= 0 && id < 16)
            cfg.WexoPut8(s + WEXO_SIGN_FACEGAMMA + unsigned(id), gamma);
        // The mask bit follows the number of faces read so far and not the id: the first face sets
        // bit 0 of the low byte, the tenth (count 9) bit 1 of the high byte. The count must be
        // raised only after the bit is set.
        const unsigned count = cfg.WexoGet16(s + WEXO_SIGN_FACECOUNT);
        const unsigned maskAt = s + (count < 8 ? WEXO_SIGN_FACEMASK_LO : WEXO_SIGN_FACEMASK_HI);
        cfg.WexoPut8(maskAt, static_cast<uint8_t>(cfg.m_Wexo[maskAt] | (1u << (count % 8))));
        cfg.WexoPut16(s + WEXO_SIGN_FACECOUNT, static_cast<uint16_t>(count + 1));
    } else if (NameIs(name, "DDS")) {
    } else if (NameIs(name, "DD")) {
        long id = 0, x = 0, y = 0, h = 0, w = 0;
        for (int i = 0; a && a[i]; i += 2) {
            long v = ReadDecimal(a[i + 1]);
            if (NameIs(a[i], "id"))
                id = v;
            else if (NameIs(a[i], "x"))
                x = v;
            else if (NameIs(a[i], "y"))
                y = v;
            else if (NameIs(a[i], "h"))
                h = v;
            else if (NameIs(a[i], "w"))
                w = v;
        }
        // Checked before the first write, so that a refused driver does not raise the count or
        // touch another record.
        if (id < 0 || id >= WEXO_DD_RECORDS)
            return;  // beyond the records the image holds
        cfg.WexoPut16(s + WEXO_SIGN_DDCOUNT, static_cast<uint16_t>(cfg.WexoGet16(s + WEXO_SIGN_DDCOUNT) + 1));
        // ROW and COL carry only their own id, so the driver they belong to has to be remembered
        // from here.
        s_nWexoDD = static_cast<int>(id);
        // Records lie one after another, so id 2 starts two record sizes past the first.
        const unsigned r = s + WEXO_SIGN_DDRECORDS + WEXO_DD_RECORD_SIZE * unsigned(id);
        WriteWexo16(r + WEXO_DD_X, x);
        WriteWexo16(r + WEXO_DD_Y, y);
        WriteWexo16(r + WEXO_DD_H, h);
        WriteWexo16(r + WEXO_DD_W, w);
        // Rows and columns that no ROW or COL element names then read as 0 instead of keeping
        // sizes from an earlier read. A row height takes one byte, a column width two.
        memset(cfg.m_Wexo + r + WEXO_DD_ROWH, 0, WEXO_DD_ROWS);
        memset(cfg.m_Wexo + r + WEXO_DD_COLW, 0, WEXO_DD_COLS * 2);
    } else if (NameIs(name, "ROWS")) {
    } else if (NameIs(name, "ROW")) {
        // With -1 as the start value, a ROW without an "id" is dropped by the range test below
        // instead of overwriting row 0.
        long id = -1, h = 0;
        for (int i = 0; a && a[i]; i += 2) {
            if (NameIs(a[i], "id"))
                id = ReadDecimal(a[i + 1]);
            else if (NameIs(a[i], "h"))
                h = ReadDecimal(a[i + 1]);
        }
        if (id >= 0 && id < WEXO_DD_ROWS) {
            const unsigned r = s + WEXO_SIGN_DDRECORDS + WEXO_DD_RECORD_SIZE * unsigned(s_nWexoDD);
            // One byte for each row, so only the low eight bits of the height are kept.
            cfg.WexoPut8(r + WEXO_DD_ROWH + unsigned(id), static_cast<uint8_t>(h));
        }
    } else if (NameIs(name, "COLS")) {
    } else if (NameIs(name, "COL")) {
        // Handled like ROW, again with -1 for a missing "id".
        long id = -1, w = 0;
        for (int i = 0; a && a[i]; i += 2) {
            if (NameIs(a[i], "id"))
                id = ReadDecimal(a[i + 1]);
            else if (NameIs(a[i], "w"))
                w = ReadDecimal(a[i + 1]);
        }
        if (id >= 0 && id < WEXO_DD_COLS) {
            const unsigned r = s + WEXO_SIGN_DDRECORDS + WEXO_DD_RECORD_SIZE * unsigned(s_nWexoDD);
            // Widths are 16 bits, so the id is doubled: column 3 lies six bytes past the start of
            // the widths.
            WriteWexo16(r + WEXO_DD_COLW + 2 * unsigned(id), w);
        }
    }
}

/*
 * Grades the health of the display from the error counters, reset times and status words of its
 * drivers, MLCs and modules. The detectors walk the devices and return 1 for nothing found, 6, 7
 * or 8 for rising severity, or 0 where the module-link mode has no such check. Those that look for
 * changes compare each reading with the one their table kept, and then replace it, so an increase
 * is seen by one call only. Init allocates the tables, without which these detectors find nothing;
 * SetDBReady runs every detector once and drops the levels; GetDisplayHealth keeps the highest
 * level.
 */
#include "diagnostics/CNotifications.h"

#include <cstdio>
#include <new>

#include "peripherals/CPeripheral.h"
#include "system/CLogManager.h"

namespace {

// Callers put this in a variable before a read. A failed read leaves the variable alone, so
// finding the value afterwards means that nothing was delivered.
const uint32_t kUnset = 0xFFFFFFFFu;
const uint16_t kNoTemperature = 0x7F7F;

// An increase scaled to events per hour: 150 for each counted event.
uint32_t scale(uint32_t increase) { return 5u * ((increase * 3600u) / 120u); }

// Returns 0 below a third of the threshold, which callers take as "leave the result alone". One
// event scales to 150: against a threshold of 60 that is 8, against 300 it is 7 (300 / 2 = 150),
// against 400 it is 6 (400 / 3 = 133).
uint32_t grade(uint32_t figure, int32_t threshold)
{
    const uint32_t t = static_cast<uint32_t>(threshold);
    if (figure >= t)
        return 8;
    if (figure >= t / 2)
        return 7;
    if (figure >= t / 3)
        return 6;
    return 0;
}

// The entries start at 0, and a failed allocation gives a null pointer instead of an exception. At
// least one entry is allocated, so a table for no devices is still not null and the null tests can
// stand for "not set up".
uint32_t* table32(uint32_t entries) { return new (std::nothrow) uint32_t[entries ? entries : 1](); }

}  // namespace

// The display-health evaluator sets the display status itself.
CNotifications::CNotifications()
    : m_bLoggingOn(0), m_bTunnelOpen(0), m_pModDisplayErrors(nullptr), m_pModDiagErrors(nullptr),
      m_pModStatus(nullptr), m_pMLCResets(nullptr), m_pDDResets(nullptr), m_pDDCommErrors(nullptr),
      m_pDDCounters(nullptr), m_pMLCCounters(nullptr), m_pLinkMLCCounters(nullptr), m_nLinkMLCs(0),
      m_nLinkModules(0), m_bDBReady(0),
      m_nDisplayDataThreshold(60), m_nDiagnosticDataThreshold(30), m_nCommunicationThreshold(30),
      m_nResetThreshold(4), m_nOverTempThreshold(30)
{
    m_szLine[0] = '\0';
    // GetDisplayHealth evaluates from the start; with this flag cleared it returns the stored
    // level and runs no detector.
    m_bAutomaticEvaluation = 1;
}

// The tables live as long as the object; it is not destroyed while the
// system runs, but a test's object gives them back.
CNotifications::~CNotifications()
{
    // Init fills the tables of one mode only. Those of the other mode are still null, which
    // delete[] accepts.
    delete[] m_pModDisplayErrors;
    delete[] m_pModDiagErrors;
    delete[] m_pModStatus;
    delete[] m_pMLCResets;
    delete[] m_pDDResets;
    delete[] m_pDDCommErrors;
    delete[] m_pDDCounters;
    delete[] m_pMLCCounters;
    delete[] m_pLinkMLCCounters;
}

// Adds up the MLCs driver by driver, in the order in which the detectors later number their table
// entries. With 3 MLCs on driver 0 and 2 on driver 1, the second MLC of driver 1 has entry 4.
uint32_t CNotifications::TotalMLCs()
{
    uint32_t n = 0;
    for (unsigned d = 0; m_pRecords && d < m_nRecords; ++d)
        n += GetNumMLCs(d);
    return n;
}

uint32_t CNotifications::TotalModules()
{
    uint32_t n = 0;
    for (unsigned d = 0; m_pRecords && d < m_nRecords; ++d)
        n += GetNumMods(d);
    return n;
}

void CNotifications::Init()
{
    if (m_pModStatus != nullptr)
        return;  // once
    if (m_bModuleLink) {
        InitCadrune4();
        return;
    }
    // The driver walks index the tables by a running entry and have no limit of their own, so the
    // device counts taken here must still hold when the detectors run.
    const uint32_t drivers = m_pRecords ? m_nRecords : 0, mlcs = TotalMLCs(), modules = TotalModules();
    m_pModDisplayErrors = table32(modules);
    m_pModDiagErrors = table32(modules);
    m_pModStatus = new (std::nothrow) uint16_t[modules ? modules : 1]();
    // Two words for each device: the last time since reset and the restarts counted so far. The
    // counter tables below hold the last values of three counters for each device.
    m_pMLCResets = table32(2 * mlcs);
    m_pDDResets = table32(2 * drivers);
    m_pDDCommErrors = table32(drivers);
    m_pDDCounters = table32(3 * drivers);
    m_pMLCCounters = table32(3 * mlcs);
}

void CNotifications::InitCadrune4()
{
    if (m_pLinkMLCCounters != nullptr)
        return;
    // MLCs on secondary paths are counted here although the walks skip them, so the MLC tables can
    // be larger than needed but not too small. LinkModules already gives 0 for such ports.
    uint32_t mlcs = 0, modules = 0;
    for (unsigned long p = 0; p < m_nPorts; ++p) {
        mlcs += GetNumberMLCs(p);
        modules += LinkModules(p);
    }
    m_pModDisplayErrors = table32(modules);
    m_pModDiagErrors = table32(modules);
    m_pModStatus = new (std::nothrow) uint16_t[modules ? modules : 1]();
    m_pMLCResets = table32(2 * mlcs);
    m_pLinkMLCCounters = table32(4 * mlcs);
    // The module-link walks do not test the table pointers. They stop at these two limits instead,
    // so one failed allocation has to set both to 0.
    const bool ok = m_pModDisplayErrors && m_pModDiagErrors && m_pModStatus && m_pMLCResets && m_pLinkMLCCounters;
    m_nLinkMLCs = ok ? mlcs : 0;  // without its tables the walk visits nothing
    m_nLinkModules = ok ? modules : 0;
}

// A value through the entry point of the diagnostic values, which answers
// from the database of the mode.
bool CNotifications::Read(unsigned dd, unsigned index, uint8_t type, uint8_t group, uint16_t item, uint8_t width,
                          uint32_t& value)
{
    // Width 10 delivers two bytes and other widths are taken as four, high byte first: 0x01, 0x2C
    // becomes 300. On failure value is not touched, and the callers depend on that: they preset it
    // with kUnset or with the last known value.
    uint8_t bytes[4] = {}, status = 0;
    if (!GetDataBaseValue(dd, index, type, group, item, width, &status, bytes))
        return false;
    value = width == 10 ? uint32_t(bytes[0]) << 8 | bytes[1]
                        : uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return true;
}

void CNotifications::ReadCounters(unsigned dd, unsigned index, uint8_t type, uint32_t counters[3],
                                  uint32_t& sinceReset)
{
    // The type picks the row, so only 0 (driver) and 1 (MLC) may be passed. Item 4 below is the
    // time since reset for both types. The four reads succeed or fail one by one, so the caller
    // has to preset each output.
    static const uint16_t items[2][3] = {{26, 30, 32}, {26, 28, 30}};
    for (int k = 0; k < 3; ++k)
        Read(dd, index, type, 1, items[type][k], 12, counters[k]);
    Read(dd, index, type, 1, 4, 12, sinceReset);
}

void CNotifications::Log(uint32_t result)
{
    // The result is the running one of the whole walk. Once a device has raised it above 1, the
    // lines of later devices are logged too, even if their own increase was too small to be
    // graded.
    if (m_bLoggingOn && result != 1)
        g_Log.AddEntry(21, m_szLine, nullptr);
}

uint32_t CNotifications::GetDDCommunicationViolation()
{
    if (m_bModuleLink)
        return 0;
    // A level replaces the one found before it, so the last graded driver of the walk decides, not
    // the worst. Drivers whose count did not change leave the result alone.
    uint32_t result = 1;
    for (unsigned d = 0; m_pDDCommErrors && m_pRecords && d < m_nRecords; ++d) {
        uint32_t count = 0;
        GetCommErr(d, &count, nullptr, nullptr);
        if (count == m_pDDCommErrors[d])
            continue;
        const uint32_t increase = count - m_pDDCommErrors[d];
        m_pDDCommErrors[d] = count;
        if (const uint32_t level = grade(scale(increase), m_nCommunicationThreshold))
            result = level;
        if (m_bLoggingOn) {
            snprintf(m_szLine, sizeof m_szLine, "DDCV,n=%d,d=%d,l=%d\n\r", int(d), int(increase), int(result));
            Log(result);
        }
    }
    return result;
}

// Display-data counters of the display drivers (type 0) or of their MLCs
// (type 1): graded only while counter 3 advances.
uint32_t CNotifications::DisplayData(uint8_t type, const char* format)
{
    uint32_t* history = type == 0 ? m_pDDCounters : m_pMLCCounters;
    // The entry advances in the loop header together with i, so a device that is skipped with
    // continue still uses up its place and the later devices keep theirs.
    uint32_t result = 1, entry = 0;
    for (unsigned d = 0; history && m_pRecords && d < m_nRecords; ++d) {
        const unsigned devices = type == 0 ? 1 : GetNumMLCs(d);
        for (unsigned i = 0; i < devices; ++i, ++entry) {
            uint32_t c[3] = {kUnset, kUnset, kUnset}, since = kUnset;
            ReadCounters(d, i, type, c, since);
            // One missing counter is enough to skip the device. Its history stays, so the next
            // complete reading is compared with the last complete one.
            if (c[0] == kUnset || c[1] == kUnset || c[2] == kUnset)
                continue;
            uint32_t* h = history + 3 * entry;
            // Counter 3 standing still or going down gives d3 = 0. The history is stored before
            // that is tested, so errors that came in meanwhile are absorbed and not graded later.
            // From 10, 5, 100 to 11, 5, 160 the increases are 1, 0, 60, and 150 against a
            // threshold of 60 grades 8; from 10, 5, 100 to 11, 5, 100 nothing is graded and 11 is
            // the new base.
            const uint32_t d1 = c[0] - h[0], d2 = c[1] - h[1], d3 = c[2] > h[2] ? c[2] - h[2] : 0;
            h[0] = c[0];
            h[1] = c[1];
            h[2] = c[2];
            if (d3 == 0 || (d1 == 0 && d2 == 0))
                continue;
            // The two error counters are not added up; the larger scaled increase alone is graded.
            const uint32_t s1 = scale(d1), s2 = scale(d2);
            if (const uint32_t level = grade(s1 > s2 ? s1 : s2, m_nDisplayDataThreshold))
                result = level;
            if (m_bLoggingOn) {
                snprintf(m_szLine, sizeof m_szLine, format, int(type == 0 ? d : i), int(d1), int(d2), int(d3),
                         int(result));
                Log(result);
            }
        }
    }
    return result;
}

uint32_t CNotifications::GetDDDisplayDataViolation()
{
    return m_bModuleLink ? 0 : DisplayData(0, "DDDDE,n=%d,d1=%d,d2=%d,d3=%d,l=%d\n\r");
}

uint32_t CNotifications::GetMLCDisplayDataViolation()
{
    return m_bModuleLink ? GetCadrune4MLCDisplayDataViolation() : DisplayData(1, "MLCDDE,n=%d,d1=%d,d2=%d,d3=%d,l=%d\n\r");
}

// All three counters unset or a time since reset of 0: 8; the first
// violating device of a walk is not logged.
uint32_t CNotifications::DiagnosticData(uint8_t type, const char* format)
{
    // Works on the current readings alone and keeps no table, so a device that stays silent is
    // reported by every call.
    uint32_t result = 1;
    for (unsigned d = 0; m_pRecords && d < m_nRecords; ++d) {
        const unsigned devices = type == 0 ? 1 : GetNumMLCs(d);
        for (unsigned i = 0; i < devices; ++i) {
            uint32_t c[3] = {kUnset, kUnset, kUnset}, since = kUnset;
            ReadCounters(d, i, type, c, since);
            const bool violation = (c[0] == kUnset && c[1] == kUnset && c[2] == kUnset) || since == 0;
            if (!violation)
                continue;
            if (m_bLoggingOn) {
                snprintf(m_szLine, sizeof m_szLine, format, int(type == 0 ? d : i));
                // The result is raised only after this test, so it still shows whether an earlier
                // device of the walk was in violation.
                if (result > 1)
                    g_Log.AddEntry(21, m_szLine, nullptr);
            }
            result = 8;
        }
    }
    return result;
}

uint32_t CNotifications::GetDDDiagnosticDataViolation()
{
    return m_bModuleLink ? 0 : DiagnosticData(0, "DD diag data violation %d\n\r");
}

uint32_t CNotifications::GetMLCDiagnosticDataViolation()
{
    return m_bModuleLink ? GetCadrune4MLCDiagnosticDataViolation() : DiagnosticData(1, "mlc diag violation %d\n\r");
}

// Restarts seen as a time since reset that went down; the count itself is
// graded (4, 2, 1) and, with reporting, logged and cleared.
uint32_t CNotifications::Resets(uint8_t type, bool report, const char* format)
{
    uint32_t* records = type == 0 ? m_pDDResets : m_pMLCResets;
    uint32_t result = 1, entry = 0;
    const uint32_t t = static_cast<uint32_t>(m_nResetThreshold);
    for (unsigned d = 0; records && m_pRecords && d < m_nRecords; ++d) {
        const unsigned devices = type == 0 ? 1 : GetNumMLCs(d);
        for (unsigned i = 0; i < devices; ++i, ++entry) {
            uint32_t c[3] = {kUnset, kUnset, kUnset}, since = kUnset;
            ReadCounters(d, i, type, c, since);
            if (c[0] == kUnset || c[1] == kUnset || c[2] == kUnset)
                continue;
            // The record holds the last time since reset and the restart count. A time falling
            // from 500 to 20 counts as one restart, however many happened between the two calls.
            // The record starts at 0, so the first reading is not taken for a restart.
            uint32_t* r = records + 2 * entry;
            if (r[0] > since)
                ++r[1];
            r[0] = since;
            const uint32_t count = r[1];
            // With a threshold of 4, one restart gives 6 (4 / 3 = 1), two or three give 7 and four
            // give 8. The test of count keeps a device without restarts from grading 6 when the
            // threshold is below 3 and the third becomes 0.
            const uint32_t level = count >= t ? 8 : count >= t / 2 ? 7 : count >= t / 3 && count ? 6 : 0;
            if (level)
                result = level;
            // Reporting clears the count whether or not logging is on. A call adds at most one
            // restart, so the count of a device grows past 1 only over calls without report.
            if (count != 0 && report) {
                if (m_bLoggingOn) {
                    snprintf(m_szLine, sizeof m_szLine, format, int(type == 0 ? d : i), int(count));
                    Log(result);
                }
                r[1] = 0;
            }
        }
    }
    return result;
}

uint32_t CNotifications::GetDDResetViolation(bool report)
{
    return m_bModuleLink ? 0 : Resets(0, report, "DDRV dev=%d,num=%d\n\r");
}

uint32_t CNotifications::GetMLCResetViolation(bool report)
{
    return m_bModuleLink ? GetCadrune4MLCResetViolation(report) : Resets(1, report, "MLCRV dev=%d,num=%d\n\r");
}

// One module's error counter against its last seen value; unset skips it.
uint32_t CNotifications::ModuleChange(uint32_t value, uint32_t& last, int32_t threshold, unsigned n,
                                      const char* format, uint32_t result)
{
    // An unset value leaves last alone, so a module that misses a reading is later compared with
    // its last real value. The running result is passed in and handed back, which lets the caller
    // chain the modules of a walk.
    if (value == kUnset)
        return result;
    const uint32_t increase = value - last;
    last = value;
    if (increase == 0)
        return result;
    if (const uint32_t level = grade(scale(increase), threshold))
        result = level;
    if (m_bLoggingOn) {
        snprintf(m_szLine, sizeof m_szLine, format, int(n), int(increase), int(result));
        Log(result);
    }
    return result;
}

uint32_t CNotifications::ModuleCounter(uint16_t item, int32_t threshold, uint32_t* history, const char* format)
{
    // The module number m starts again at 0 for each driver and is the one that goes into the log
    // line, while entry runs on through all drivers and selects the history.
    uint32_t result = 1, entry = 0;
    for (unsigned d = 0; history && m_pRecords && d < m_nRecords; ++d) {
        const unsigned modules = GetNumMods(d);
        for (unsigned m = 0; m < modules; ++m, ++entry) {
            uint32_t value = kUnset;
            Read(d, m, 2, 2, item, 12, value);
            result = ModuleChange(value, history[entry], threshold, m, format, result);
        }
    }
    return result;
}

uint32_t CNotifications::GetModDisplayDataViolation()
{
    if (m_bModuleLink)
        return GetCadrune4ModDisplayDataViolation();
    return ModuleCounter(10, m_nDisplayDataThreshold, m_pModDisplayErrors, "MDDE,n=%d,d=%d,l=%d\n\r");
}

uint32_t CNotifications::GetModDiagnosticDataViolation()
{
    if (m_bModuleLink)
        return GetCadrune4ModDiagnosticDataViolation();
    return ModuleCounter(2, m_nDiagnosticDataThreshold, m_pModDiagErrors, "MDGE,n=%d,d=%d,l=%d\n\r");
}

// The difference of the over-temperature bit, (new AND bit) - (last AND
// bit) in 16 bits (the bit when it came on, 65536 less the bit when it went
// off), scaled in 16 bits and compared signed: both directions grade 8.
uint32_t CNotifications::OverTemp(uint16_t& last, uint32_t word, uint16_t bit, unsigned n, const char* format,
                                  uint32_t result)
{
    // Only a change of the bit counts: a module that stays too hot gives a difference of 0 after
    // the first call and is not graded again.
    const uint16_t difference = static_cast<uint16_t>((word & bit) - (last & bit));
    last = static_cast<uint16_t>(word);
    if (difference == 0)
        return result;
    const int16_t t = static_cast<int16_t>(m_nOverTempThreshold);
    // Coming on, bit 8 gives 8 * 3600 = 28800, / 120 = 240, * 5 = 1200. Going off, the difference
    // is 65528, whose product cut to 16 bits is 36736, / 120 = 306, * 5 = 1530. Both are above the
    // threshold of 30. The casts are part of the result; wider arithmetic would give other
    // figures.
    const uint16_t rate = static_cast<uint16_t>(static_cast<uint16_t>(difference * 3600u) / 120u);
    const int16_t figure = static_cast<int16_t>(static_cast<uint16_t>(rate * 5u));
    const uint32_t level = figure >= t ? 8 : figure >= t / 2 ? 7 : figure >= t / 3 ? 6 : 0;
    if (level)
        result = level;
    if (m_bLoggingOn) {
        snprintf(m_szLine, sizeof m_szLine, format, int(n), int(difference), int(result));
        Log(result);
    }
    return result;
}

uint32_t CNotifications::GetModOverTempViolation()
{
    if (m_bModuleLink)
        return GetCadrune4ModOverTempViolation();
    uint32_t result = 1, entry = 0;
    for (unsigned d = 0; m_pModStatus && m_pRecords && d < m_nRecords; ++d) {
        const unsigned modules = GetNumMods(d);
        for (unsigned m = 0; m < modules; ++m, ++entry) {
            // Starts from the stored word, so a failed read shows no change instead of a bit going
            // off.
            uint32_t word = m_pModStatus[entry];
            Read(d, m, 2, 1, 3, 10, word);
            result = OverTemp(m_pModStatus[entry], word, 8, m, "MOTE,n=%d,d=%d,l=%d\n\r", result);
        }
    }
    return result;
}

void CNotifications::GetDisplayTemp()
{
    if (m_bModuleLink) {
        GetCadrune4DisplayTemp();
        return;
    }
    // Averages the valid readings of all modules and converts the whole-number average from
    // Celsius to Fahrenheit: 26 gives 26 * 9 / 5 = 46, + 32 = 78. A reading of 0 counts here,
    // unlike in the module-link form.
    uint32_t sum = 0;
    uint16_t count = 0;
    for (unsigned d = 0; m_pRecords && d < m_nRecords; ++d) {
        const unsigned modules = GetNumMods(d);
        for (unsigned m = 0; m < modules; ++m) {
            uint32_t value = 0;
            if (Read(d, m, 2, 1, 4, 10, value) && value != kNoTemperature) {
                sum += value;
                ++count;
            }
        }
    }
    // With no valid reading the display temperature keeps its value.
    if (count != 0)
        m_nDisplayTemperature = static_cast<int32_t>(sum / count) * 9 / 5 + 32;
}

uint32_t CNotifications::GetDisplayHealth()
{
    if (!m_bAutomaticEvaluation)
        return m_DisplayStatus.m_nHealthLevel;
    uint32_t health = 1;
    // All ten detectors run, in this order, even when the first already returns 8, because each
    // has its own history to bring up to date. Stopping early would leave old values behind and
    // make the next increase too large.
    const uint32_t levels[] = {GetModDisplayDataViolation(),    GetModDiagnosticDataViolation(),
                               GetModOverTempViolation(),       GetMLCDisplayDataViolation(),
                               GetMLCDiagnosticDataViolation(), GetMLCResetViolation(true),
                               GetDDDisplayDataViolation(),     GetDDDiagnosticDataViolation(),
                               GetDDResetViolation(true),       GetDDCommunicationViolation()};
    // Health starts at 1, so the 0 that the driver detectors return in module-link mode has no
    // influence.
    for (uint32_t level : levels)
        if (level > health)
            health = level;
    m_DisplayStatus.m_nHealthLevel = health;
    m_DisplayStatus.m_bWorstHealth = health == 8 ? 1 : 0;
    return health;
}

void CNotifications::SetDBReady()
{
    if (m_bDBReady)
        return;
    m_bDBReady = 1;
    // The tables start at 0, so a first call sees the full counter values as increases. Running
    // the detectors here and ignoring what they return stores the present values as the base for
    // later calls. Init has to come before this, since without tables no base is stored and the
    // flag above prevents a second run.
    GetModDisplayDataViolation();
    GetModDiagnosticDataViolation();
    GetModOverTempViolation();
    GetMLCDisplayDataViolation();
    GetMLCDiagnosticDataViolation();
    GetMLCResetViolation(true);
    GetDDDisplayDataViolation();
    GetDDDiagnosticDataViolation();
    GetDDResetViolation(true);
    GetDDCommunicationViolation();
    GetDisplayTemp();
    g_Peripheral.m_Light.UpdateConnectionStatus();
    g_Peripheral.m_Light.UpdateCANConnectionStatus();
}

// Module-link forms.

bool CNotifications::Defaults(uint32_t x, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Used with kUnset to see that none of the four counters was read, and with 0 to see that none
    // of them moved. A single differing value makes it false.
    return a == x && b == x && c == x && d == x;
}

bool CNotifications::ReadLinkMLC(bool enabled, bool valid, unsigned long port, unsigned long mlc, uint16_t item,
                                 uint32_t& out)
{
    // With either flag false nothing is read and out keeps its preset, just as after a failed
    // read. Device type 3 addresses an MLC by its port and its number on that port.
    if (!enabled || !valid)
        return false;
    return Read(static_cast<unsigned>(port), static_cast<unsigned>(mlc), 3, 1, item, 12, out);
}

bool CNotifications::GetLogicTimeSinceReset(bool enabled, bool valid, unsigned long port, unsigned long mlc,
                                            uint32_t& out)
{
    return ReadLinkMLC(enabled, valid, port, mlc, 4, out);
}

bool CNotifications::GetDisplayDataViolationDetection0(bool enabled, bool valid, unsigned long port,
                                                       unsigned long mlc, uint32_t& out)
{
    return ReadLinkMLC(enabled, valid, port, mlc, 20, out);
}

bool CNotifications::GetDisplayDataViolationDetection1(bool enabled, bool valid, unsigned long port,
                                                       unsigned long mlc, uint32_t& out)
{
    return ReadLinkMLC(enabled, valid, port, mlc, 22, out);
}

bool CNotifications::GetDisplayDataViolationDetection2(bool enabled, bool valid, unsigned long port,
                                                       unsigned long mlc, uint32_t& out)
{
    return ReadLinkMLC(enabled, valid, port, mlc, 28, out);
}

bool CNotifications::GetDisplayDataViolationDetection3(bool enabled, bool valid, unsigned long port,
                                                       unsigned long mlc, uint32_t& out)
{
    return ReadLinkMLC(enabled, valid, port, mlc, 30, out);
}

void CNotifications::ReadLinkCounters(unsigned long port, unsigned long mlc, uint32_t counters[4])
{
    // Presets all four itself, unlike ReadCounters, so callers may pass an uninitialised array.
    counters[0] = counters[1] = counters[2] = counters[3] = kUnset;
    GetDisplayDataViolationDetection0(true, true, port, mlc, counters[0]);
    GetDisplayDataViolationDetection1(true, true, port, mlc, counters[1]);
    GetDisplayDataViolationDetection2(true, true, port, mlc, counters[2]);
    GetDisplayDataViolationDetection3(true, true, port, mlc, counters[3]);
}

// Four counters graded apart: an 8 from any MLC stands, a 7 or a 6 only
// while nothing was found before.
uint32_t CNotifications::GetCadrune4MLCDisplayDataViolation()
{
    uint32_t result = 1, entry = 0;
    const uint32_t t = static_cast<uint32_t>(m_nDisplayDataThreshold);
    for (unsigned long p = 0; p < m_nPorts; ++p) {
        // Skipped before entry advances, so secondary paths take no table entries and the entries
        // of the other ports follow each other without gaps. The three MLC walks must skip alike,
        // or an entry would mean different MLCs.
        if (IsSecondaryPath(p))
            continue;
        const unsigned long mlcs = GetNumberMLCs(p);
        for (unsigned long m = 0; m < mlcs && entry < m_nLinkMLCs; ++m, ++entry) {
            uint32_t c[4];
            ReadLinkCounters(p, m, c);
            if (Defaults(kUnset, c[0], c[1], c[2], c[3]))
                continue;
            uint32_t* h = m_pLinkMLCCounters + 4 * entry;
            uint32_t d[4], top = 0;
            for (int k = 0; k < 4; ++k) {
                d[k] = c[k] - h[k];
                h[k] = c[k];
                const uint32_t s = scale(d[k]);
                // The largest of the four scaled increases is graded. Increases of 0, 2, 1, 0 give
                // a top of 300, which is 8 against a threshold of 60.
                top = s > top ? s : top;
            }
            if (Defaults(0, d[0], d[1], d[2], d[3]))
                continue;
            if (top >= t)
                result = 8;
            if (result == 1 && top >= t / 2)
                result = 7;
            if (result == 1 && top >= t / 3)
                result = 6;
            if (m_bLoggingOn) {
                snprintf(m_szLine, sizeof m_szLine, "MLCDDE, n=%d, d1=%d, d2=%d, d3=%d, d4=%d, l=%d\r\n", int(m),
                         int(d[0]), int(d[1]), int(d[2]), int(d[3]), int(result));
                Log(result);
            }
        }
    }
    return result;
}

uint32_t CNotifications::GetCadrune4MLCDiagnosticDataViolation()
{
    uint32_t result = 1, entry = 0;
    for (unsigned long p = 0; p < m_nPorts; ++p) {
        if (IsSecondaryPath(p))
            continue;
        const unsigned long mlcs = GetNumberMLCs(p);
        for (unsigned long m = 0; m < mlcs && entry < m_nLinkMLCs; ++m, ++entry) {
            uint32_t c[4], since = kUnset;
            ReadLinkCounters(p, m, c);
            GetLogicTimeSinceReset(true, true, p, m, since);
            // A reset time that could not be read stays at kUnset and is no violation by itself;
            // only a delivered 0 is.
            if (!Defaults(kUnset, c[0], c[1], c[2], c[3]) && since != 0)
                continue;
            if (m_bLoggingOn) {
                snprintf(m_szLine, sizeof m_szLine, "mlc diag violation %d\r\n", int(m));
                if (result > 1)
                    g_Log.AddEntry(21, m_szLine, nullptr);
            }
            result = 8;
        }
    }
    return result;
}

uint32_t CNotifications::GetCadrune4MLCResetViolation(bool report)
{
    uint32_t result = 1, entry = 0;
    const uint32_t t = static_cast<uint32_t>(m_nResetThreshold);
    for (unsigned long p = 0; p < m_nPorts; ++p) {
        if (IsSecondaryPath(p))
            continue;
        const unsigned long mlcs = GetNumberMLCs(p);
        for (unsigned long m = 0; m < mlcs && entry < m_nLinkMLCs; ++m, ++entry) {
            uint32_t c[4];
            ReadLinkCounters(p, m, c);
            if (Defaults(kUnset, c[0], c[1], c[2], c[3]))
                continue;
            uint32_t* r = m_pMLCResets + 2 * entry;
            uint32_t since = r[0];  // a failed read changes nothing
            GetLogicTimeSinceReset(true, true, p, m, since);
            // Equal times are no restart, which is why presetting since with the stored time makes
            // a failed read harmless to the count.
            if (r[0] > since)
                ++r[1];
            r[0] = since;
            const uint32_t count = r[1];
            const uint32_t level = count >= t ? 8 : count >= t / 2 ? 7 : count >= t / 3 && count ? 6 : 0;
            if (level)
                result = level;
            if (count != 0 && report) {
                if (m_bLoggingOn) {
                    snprintf(m_szLine, sizeof m_szLine, "MLCRV dev=%d, num=%d\r\n", int(m), int(count));
                    Log(result);
                }
                r[1] = 0;
            }
        }
    }
    return result;
}

// The modules the module-link walk visits on a port: every module behind
// its MLCs (positions 0 up to this count); none on a secondary path.
unsigned long CNotifications::LinkModules(unsigned long port)
{
    if (IsSecondaryPath(port))
        return 0;
    // Positions run on across the MLCs of the port: with 3 modules behind MLC 0 and 2 behind MLC 1
    // the count is 5, and position 3 is the first module of MLC 1.
    unsigned long modules = 0;
    for (unsigned long m = 0; m < GetNumberMLCs(port); ++m)
        modules += GetNumberMLCsMODs(port, m);
    return modules;
}

// A counter of every module of the walk; n of the line is the module's
// position in its port.
uint32_t CNotifications::LinkModuleCounter(uint16_t item, int32_t threshold, uint32_t* history, const char* format)
{
    // Table entries run on over all ports while position starts again at 0 on each, so equal
    // numbers in the log can mean modules of different ports.
    uint32_t result = 1, entry = 0;
    for (unsigned long p = 0; p < m_nPorts; ++p) {
        const unsigned long modules = LinkModules(p);
        for (unsigned long position = 0; position < modules && entry < m_nLinkModules; ++position, ++entry) {
            uint32_t value = kUnset;
            Read(unsigned(p), unsigned(position), 4, 2, item, 12, value);
            result = ModuleChange(value, history[entry], threshold, unsigned(position), format, result);
        }
    }
    return result;
}

uint32_t CNotifications::GetCadrune4ModDisplayDataViolation()
{
    return LinkModuleCounter(14, m_nDisplayDataThreshold, m_pModDisplayErrors, "MDDE, n=%d, d=%d, l=%d\r\n");
}

uint32_t CNotifications::GetCadrune4ModDiagnosticDataViolation()
{
    return LinkModuleCounter(6, m_nDiagnosticDataThreshold, m_pModDiagErrors, "MDGE, n=%d, d=%d, l=%d\r\n");
}

// The status word is addressed as a display driver's module (device type 2),
// which the module-link database does not serve: the read finds nothing,
// the last word stays and the detector reports 1.
uint32_t CNotifications::GetCadrune4ModOverTempViolation()
{
    uint32_t result = 1, entry = 0;
    for (unsigned long p = 0; p < m_nPorts; ++p) {
        const unsigned long modules = LinkModules(p);
        for (unsigned long position = 0; position < modules && entry < m_nLinkModules; ++position, ++entry) {
            uint32_t word = m_pModStatus[entry];
            Read(unsigned(p), unsigned(position), 2, 1, 3, 10, word);
            result = OverTemp(m_pModStatus[entry], word, 4, unsigned(position), "MOTE, n=%d, d=%d, l=%d\r\n",
                              result);
        }
    }
    return result;
}

void CNotifications::GetCadrune4DisplayTemp()
{
    uint32_t sum = 0;
    uint16_t count = 0;
    for (unsigned long p = 0; p < m_nPorts; ++p) {
        const unsigned long modules = LinkModules(p);
        // No limit by m_nLinkModules is needed because no table is used, so the temperature is
        // available even when the tables could not be allocated.
        for (unsigned long position = 0; position < modules; ++position) {
            uint32_t value = 0;
            // A delivered 0 is left out of both sum and count, so it does not pull the average
            // down.
            if (Read(unsigned(p), unsigned(position), 4, 1, 4, 10, value) && value != 0 && value != kNoTemperature) {
                sum += value;
                ++count;
            }
        }
    }
    // With no valid reading the display temperature keeps its value.
    if (count != 0)
        m_nDisplayTemperature = static_cast<int32_t>(sum / count) * 9 / 5 + 32;
}

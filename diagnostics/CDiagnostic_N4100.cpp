/*
 * Drives a module diagnostics FIFO and tracks identity, faults and temperature for each module
 * position of a grid. DiagnosticTaskAPP performs one short step per call under the lock. In
 * discovery it polls module IDs until one can serve as the display's type; in running mode it
 * sweeps the grid with test commands and gathers the answers in m_WorkingHealth. The last module's
 * final answer ends a sweep: fans and dimming are decided, counters updated and the flags copied
 * to m_HealthFlags. A newly found matching module sends it back to discovery. GetModDataBaseValue
 * hands out the results.
 */
#include "diagnostics/CDiagnostic_N4100.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "common/cpu/lazy_mutex.h"
#include "common/cpu/mon_calls.h"
#include "peripherals/CPeripheral.h"

namespace {

const uint32_t kStatus = 0xF0500070u;
const uint32_t kCommands = 0xF0500074u;
const uint32_t kResponses = 0xF0500078u;
const uint32_t kModuleId = 0xF0400022u;

const uint32_t kResponseEmpty = 0x01u;
const uint32_t kCommandFull = 0x02u;
const uint32_t kFifoReset = 0x80000000u;

const uint8_t kMaxResponses = 10;
const int16_t kHysteresis = 20;

const char* const kChecksumMessages[7] = {
    "Red 0 Checksum Row:0x%02x Col:0x%02x\r\n", "Red 1 Checksum Row:0x%02x Col:0x%02x\r\n",
    "Grn 0 Checksum Row:0x%02x Col:0x%02x\r\n", "Grn 1 Checksum Row:0x%02x Col:0x%02x\r\n",
    "Blu 0 Checksum Row:0x%02x Col:0x%02x\r\n", "Blu 1 Checksum Row:0x%02x Col:0x%02x\r\n",
    "Blank Checksum Row:0x%02x Col:0x%02x\r\n",
};

// The order matters. Commands 11 and 12 lead because their answers give the module's revision,
// which is needed to interpret 9, 10, 13 and 14 in the second half. Command 14 stays last because
// Run takes its answer from the last module as the end of a sweep.
const uint8_t kFirstHalf[6] = {11, 12, 1, 2, 3, 4};
const uint8_t kSecondHalf[8] = {5, 6, 7, 8, 9, 10, 13, 14};

bool in_list(uint8_t id, const uint8_t* ids, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (ids[i] == id)
            return true;
    return false;
}

// Whether the module type in use has no such checksum test (its colours or
// halves are not fitted): such results are not faults.
bool checksum_ignored(uint8_t command, uint8_t idInUse)
{
    static const uint8_t kNoSecondHalf[] = {0x61, 0x62, 0x64, 0x65, 0x67, 0x68, 0x6A, 0x6B, 0x6D, 0x6E};
    switch (command) {
    case 2:
        return idInUse >= 0x63 && idInUse <= 0x68;
    case 3:
    case 5:
        return in_list(idInUse, kNoSecondHalf, sizeof kNoSecondHalf);
    case 4:
    case 6:
        return (idInUse >= 0x61 && idInUse <= 0x68) || in_list(idInUse, kNoSecondHalf, sizeof kNoSecondHalf);
    }
    return false;
}

bool usable_display_id(uint8_t id) { return CDiagnostic_N4100::ValidModID(id) && id != 0x69; }

// Narrow widths keep the low part, so 0x1234 stored with width 9 gives 0x34. The copies go through
// memcpy, so value needs no alignment, and they use the processor's own byte order.
void store(unsigned char* value, unsigned char width, uint32_t v)
{
    switch (width) {
    case 9:
    case 49:
        value[0] = static_cast<uint8_t>(v);
        break;
    case 10:
    case 50: {
        const uint16_t half = static_cast<uint16_t>(v);
        memcpy(value, &half, sizeof half);
        break;
    }
    default:
        memcpy(value, &v, sizeof v);
        break;
    }
}

}  // namespace

CDiagnostic_N4100::CDiagnostic_N4100()
    : m_nDebugLevel(0), m_nReliefNeeded(1), m_nThermalShare(100), m_nDimmingNeeded(1), m_nMode(MODE_DISCOVERY),
      m_nPrimaryModuleId(0), m_nWrittenModuleId(0), m_ModuleIds(), m_WorkingHealth(), m_HealthFlags(),
      m_DiagRevision(), m_NoModuleCount(), m_NoModuleTime(), m_ModuleCount(), m_ModuleTime(), m_ChecksumCount(),
      m_ChecksumTime(), m_nLastRow(0), m_nLastColumn(0), m_nResponses(0), m_nCmdRow(0), m_nCmdColumn(0),
      m_nPassCount(0), m_nCurrentRevision(0), m_nFanHysteresis(0), m_nDimHysteresis(0), m_nStage(0),
      m_nValidModules(0), m_Mutex(), m_bMutexReady(false)
{
}

CDiagnostic_N4100::~CDiagnostic_N4100() {}

void CDiagnostic_N4100::Lock() { lazy_mutex_get(&m_Mutex, &m_bMutexReady, "Module Grid Mutex"); }

void CDiagnostic_N4100::Unlock() { lazy_mutex_put(&m_Mutex, m_bMutexReady); }

// Prints when the debug level is at least the given level. Text beyond the 160-byte buffer is cut
// off, and the result is printed through "%s" so that it is not interpreted as a format again.
void CDiagnostic_N4100::Trace(uint8_t level, const char* format, ...) const
{
    if (m_nDebugLevel < level)
        return;
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    mon_printf("%s", text);
}

// Packs four separate health flags into a number from 0 to 15; N4100_TEMP_BIT0 and N4100_TEMP_BIT2
// together give 5.
uint8_t CDiagnostic_N4100::TemperatureLevel(uint32_t health)
{
    return static_cast<uint8_t>(((health & N4100_TEMP_BIT0) ? 1 : 0) | ((health & N4100_TEMP_BIT1) ? 2 : 0) |
                                ((health & N4100_TEMP_BIT2) ? 4 : 0) | ((health & N4100_TEMP_BIT3) ? 8 : 0));
}

bool CDiagnostic_N4100::ResponseWaiting() { return (reg_read32(kStatus) & kResponseEmpty) == 0; }

bool CDiagnostic_N4100::CommandFifoFull() { return (reg_read32(kStatus) & kCommandFull) != 0; }

void CDiagnostic_N4100::ResetFifos() { reg_write32(kStatus, reg_read32(kStatus) | kFifoReset); }

// Row, column and command occupy the top 12 bits, in the places where the responses carry them.
// Row 2, column 3 and command 8 give 0x43800000. Larger values are masked to their fields.
void CDiagnostic_N4100::WriteDiagnosticCommand(uint8_t command, uint8_t row, uint8_t column)
{
    const uint32_t word = (static_cast<uint32_t>(row & 7) << 29) | (static_cast<uint32_t>(column & 0x1F) << 24) |
                          (static_cast<uint32_t>(command & 0x0F) << 20);
    Trace(6, "Writing: 0x%08x\r\n", static_cast<unsigned>(word));
    reg_write32(kCommands, word);
}

void CDiagnostic_N4100::DiagnosticTaskAPP()
{
    Lock();
    m_nResponses = 0;
    if (m_nMode == MODE_DISCOVERY)
        Discover();
    else if (m_nMode == MODE_RUNNING)
        Run();
    else
        Trace(2, "Invalid Mode\r\n");
    Unlock();
}

// Each call requests IDs for one column across all rows, and the call after the last column just
// counts the pass. The choice is made at the first response read with two passes counted, giving
// m_ModuleIds time to fill. An unusable result clears the IDs and starts over.
void CDiagnostic_N4100::Discover()
{
    while (ResponseWaiting() && m_nResponses < kMaxResponses) {
        const uint32_t response = reg_read32(kResponses);
        ++m_nResponses;
        Trace(6, "Reading: 0x%08x\r\n", static_cast<unsigned>(response));
        m_ModuleIds[response >> 29][(response >> 24) & 0x1F] = static_cast<uint8_t>(response >> 8);
        if (m_nPassCount != 2)
            continue;
        m_nPassCount = 0;
        m_nPrimaryModuleId = DetermineDisplayModuleID();
        FindLastMod();
        Trace(2, "Using Module ID:0x%02x\r\n", m_nPrimaryModuleId);
        reg_write16(kModuleId, m_nPrimaryModuleId);
        m_nWrittenModuleId = m_nPrimaryModuleId;
        if (usable_display_id(m_nPrimaryModuleId)) {
            m_nMode = MODE_RUNNING;
            // Drops answers still queued from discovery, so the first sweep does not begin with
            // them.
            ResetFifos();
            Trace(4, "Resetting\r\n");
            m_nCmdRow = 0;
            m_nCmdColumn = 0;
            m_nStage = 0;
            const float divisor = static_cast<float>(ModInfo[m_nPrimaryModuleId & 0x1F].divisor);
            // Adding 0.99 before truncation rounds fractions up: 10 valid modules with a divisor
            // of 4 give 2.5 + 0.99, hence 3, while 8 give exactly 2. FindLastMod must have run,
            // since it sets m_nValidModules.
            m_nReliefNeeded = static_cast<uint32_t>(static_cast<float>(m_nValidModules) / divisor + 0.99f);
            // A percentage rounded to the nearest whole module: a share of 25 of 10 modules gives
            // (250 + 50) / 100 = 3.
            m_nDimmingNeeded = static_cast<uint32_t>(
                (static_cast<int64_t>(m_nValidModules) * m_nThermalShare + 50) / 100);
            // The first sweep starts at row 0, column 0 with the next step.
            return;
        }
        m_nCmdColumn = 0;
        memset(m_ModuleIds, 0, sizeof m_ModuleIds);
        Trace(2, "Invalid Module ID From Algorithm\r\n");
    }
    if (m_nCmdColumn < kColumns) {
        for (uint8_t row = 0; row < kRows; ++row)
            WriteDiagnosticCommand(8, row, m_nCmdColumn);
        ++m_nCmdColumn;
    } else {
        m_nCmdColumn = 0;
        ++m_nPassCount;
    }
}

// Prefers a row whose first two columns agree, then accepts the first column of any row, skipping
// 0 and 0xFF in both searches. If neither finds an ID, the last one written to the register is
// kept, or 0x60 if there was none.
uint8_t CDiagnostic_N4100::DetermineDisplayModuleID()
{
    for (int row = 0; row < kRows; ++row) {
        const uint8_t a = m_ModuleIds[row][0], b = m_ModuleIds[row][1];
        if (a == b && a != 0 && a != 0xFF)
            return a;
    }
    for (int row = 0; row < kRows; ++row) {
        const uint8_t a = m_ModuleIds[row][0];
        if (a != 0 && a != 0xFF)
            return a;
    }
    return m_nWrittenModuleId ? m_nWrittenModuleId : 0x60;
}

// Scans in the same order as the sweep, row by row, so the last valid position found is also the
// last valid module to be asked in a sweep. Run relies on that to detect the end. The count is at
// least 1, because thresholds derived from 0 would be met without a single warm module.
void CDiagnostic_N4100::FindLastMod()
{
    uint32_t count = 0;
    for (uint8_t row = 0; row < kRows; ++row) {
        for (uint8_t column = 0; column < kColumns; ++column) {
            if (!ValidModID(m_ModuleIds[row][column]))
                continue;
            ++count;
            m_nLastRow = row;
            m_nLastColumn = column;
        }
    }
    m_nValidModules = count ? count : 1;
    Trace(2, "Last Mod Row:0x%02x Column:0x%02x\r\n", m_nLastRow, m_nLastColumn);
}

// Handles a limited batch of answers, then sends half of the commands for one position, so a
// position takes two calls. When the FIFO is full nothing is sent and the stage stays, so the same
// half is tried again on the next call.
void CDiagnostic_N4100::Run()
{
    while (ResponseWaiting() && m_nResponses < kMaxResponses) {
        const uint32_t response = reg_read32(kResponses);
        ++m_nResponses;
        const uint8_t row = static_cast<uint8_t>(response >> 29), column = (response >> 24) & 0x1F;
        Trace(6, "Reading: Pkt Cnt %d  Row:0x%02x Col:0x%02x  - 0x%08x\r\n", m_nResponses, row, column,
              static_cast<unsigned>(response));
        ProcessResp(response);
        if (((response >> 20) & 0x0F) == 14 && row == m_nLastRow && column == m_nLastColumn) {
            EndSweep();
            // Discovery has taken over, and test commands sent now would have their answers read
            // as module IDs.
            if (m_nMode != MODE_RUNNING)
                return;
        }
    }
    if (CommandFifoFull()) {
        Trace(2, "Diagnostic Command Fifo Full\r\n");
        return;
    }
    if (m_nStage == 0) {
        m_nCurrentRevision = 0;
        for (uint8_t command : kFirstHalf)
            WriteDiagnosticCommand(command, m_nCmdRow, m_nCmdColumn);
        m_nStage = 1;
    } else {
        // The answers to commands 11 and 12 read since the first half have added up in
        // m_nCurrentRevision. It must be stored before the second half goes out, because
        // ProcessResp looks the revision up here when those answers arrive.
        m_DiagRevision[m_nCmdRow][m_nCmdColumn] = static_cast<uint32_t>(m_nCurrentRevision);
        for (uint8_t command : kSecondHalf)
            WriteDiagnosticCommand(command, m_nCmdRow, m_nCmdColumn);
        if (++m_nCmdColumn >= kColumns) {
            m_nCmdColumn = 0;
            m_nCmdRow = static_cast<uint8_t>((m_nCmdRow + 1) % kRows);
        }
        m_nStage = 0;
    }
    if (CommandFifoFull())
        Trace(2, "Diagnostic Command Fifo Full\r\n");
}

// The thermal checks, counters and new-module test all read m_WorkingHealth, so they run before it
// is copied to m_HealthFlags and cleared for the next sweep.
void CDiagnostic_N4100::EndSweep()
{
    Trace(3, "Completed Diagnostic Round\r\n");
    CheckFanControl();
    CheckThermalDimming();
    UpdateQWDCounters();
    if (m_nDebugLevel != 0)
        ShowModules();
    if (CheckInvalidModuleID()) {
        Trace(2, "Get Mod ID Again\r\n");
        m_nMode = MODE_DISCOVERY;
        // Discover takes an ID from whatever response it reads, so leftover test answers have to
        // be gone first. Resetting repeats until the FIFO reports empty.
        while (ResponseWaiting()) {
            Trace(2, "Clearing\r\n");
            memset(m_ModuleIds, 0, sizeof m_ModuleIds);
            memset(m_WorkingHealth, 0, sizeof m_WorkingHealth);
            ResetFifos();
        }
        memset(m_ModuleIds, 0, sizeof m_ModuleIds);
        Trace(3, "Resetting\r\n");
        // Discovery begins with a whole pass of its own.
        m_nCmdRow = 0;
        m_nCmdColumn = 0;
        m_nPassCount = 0;
        m_nStage = 0;
    }
    memcpy(m_HealthFlags, m_WorkingHealth, sizeof m_HealthFlags);
    memset(m_WorkingHealth, 0, sizeof m_WorkingHealth);
}

// Flags are added with OR over the whole sweep and cleared in EndSweep. An ID answer is processed
// for every position, while other answers count only where a valid ID is already known.
void CDiagnostic_N4100::ProcessResp(uint32_t response)
{
    const uint8_t row = static_cast<uint8_t>(response >> 29), column = (response >> 24) & 0x1F;
    const uint8_t command = (response >> 20) & 0x0F;
    uint32_t& health = m_WorkingHealth[row][column];
    if (command == 8) {
        const uint8_t id = static_cast<uint8_t>(response >> 8);
        if (!ValidModID(id) || id != m_nPrimaryModuleId)
            health |= N4100_NO_MODULE;
        if (ValidModID(id) && id != m_ModuleIds[row][column]) {
            m_ModuleIds[row][column] = id;
            health |= N4100_NEW_MODULE;
        }
        return;
    }
    if (!ValidModID(m_ModuleIds[row][column]))
        return;
    const uint32_t revision = m_DiagRevision[row][column];
    switch (command) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
        // Commands 1 to 6 report their fault in bits 0 to 5, and command 7 in bit 16.
        const unsigned bit = command == 7 ? 16 : command - 1u;
        if ((response & (1u << bit)) && !checksum_ignored(command, m_nPrimaryModuleId)) {
            health |= N4100_CHECKSUM;
            Trace(5, kChecksumMessages[command - 1], row, column);
        }
        break;
    }
    case 9:
    case 10: {
        const bool set = (response & (command == 9 ? 0x40u : 0x80u)) != 0;
        // Revision 0 reports heat with a set bit and revision 1 with a clear one; higher revisions
        // are ignored here. Commands 13 and 14 count for revisions above 0, so a module of
        // revision 2 can reach levels 0, 4, 8 and 12.
        if ((revision == 0 && set) || (revision == 1 && !set))
            health |= command == 9 ? N4100_TEMP_BIT0 : N4100_TEMP_BIT1;
        break;
    }
    case 11:
    case 12:
        // Command 11 contributes 1 and command 12 contributes 2, so the two answers form a
        // revision from 0 to 3.
        if (response & 0x80000u)
            m_nCurrentRevision = static_cast<int8_t>(m_nCurrentRevision + (command == 11 ? 1 : 2));
        break;
    case 13:
        if (revision > 0 && !(response & 0x20000u))
            health |= N4100_TEMP_BIT2;
        break;
    case 14:
        if (revision > 0 && !(response & 0x40000u))
            health |= N4100_TEMP_BIT3;
        break;
    default:
        break;
    }
}

// Each module is measured against the limits of its own type, so a grid of mixed types is counted
// correctly. Positions flagged N4100_NO_MODULE are left out, which includes modules whose ID
// differs from the primary one.
uint32_t CDiagnostic_N4100::CountThermal(bool dimming) const
{
    uint32_t count = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const uint8_t id = m_ModuleIds[row][column];
            const uint32_t health = m_WorkingHealth[row][column];
            if (!ValidModID(id) || (health & N4100_NO_MODULE))
                continue;
            const ModInfoEntry& info = ModInfo[id & 0x1F];
            if (TemperatureLevel(health) >= (dimming ? info.dimming : info.relief))
                ++count;
        }
    }
    return count;
}

// The counter moves one step per sweep, so short changes do not switch the fans. From 0 it takes
// 21 warm sweeps to reach 21, and the 22nd turns them on. From 21 it takes 22 cool sweeps to reach
// -1, and the 23rd turns them off.
void CDiagnostic_N4100::CheckFanControl()
{
    CN4100ModuleThermalControl& thermal = g_Peripheral.m_ModuleThermalControl;
    if (CountThermal(false) >= m_nReliefNeeded) {
        Trace(2, "Fans On  Hyst:0x%02x\r\n", m_nFanHysteresis);
        if (m_nFanHysteresis > kHysteresis)
            thermal.m_bAutoFans[0] = 1;
        else
            ++m_nFanHysteresis;
    } else {
        Trace(2, "Fans Off  Hyst:0x%02x\r\n", m_nFanHysteresis);
        if (m_nFanHysteresis < 0)
            thermal.m_bAutoFans[0] = 0;
        else
            --m_nFanHysteresis;
    }
}

// Uses the same kind of counter as the fans, but counts modules at their dimming level. Once the
// delay has passed, m_nDimmingNeeded decides between full dimming and relief. Neither branch
// clears the other flag; both are cleared together after enough cool sweeps.
void CDiagnostic_N4100::CheckThermalDimming()
{
    CN4100ModuleThermalControl& thermal = g_Peripheral.m_ModuleThermalControl;
    const uint32_t count = CountThermal(true);
    if (count >= m_nReliefNeeded) {
        if (m_nDimHysteresis > kHysteresis) {
            if (count >= m_nDimmingNeeded)
                thermal.m_bThermalDimming[0] = 1;
            else
                thermal.m_bThermalRelief[0] = 1;
        } else {
            ++m_nDimHysteresis;
        }
        Trace(2, "Thermal Dim Enabled On:0x%02x Relief:NumberNeeded:0x%02x Dimming:NumberNeeded:0x%02x Hyst:0x%02x\r\n",
              static_cast<unsigned>(count), static_cast<unsigned>(m_nReliefNeeded),
              static_cast<unsigned>(m_nDimmingNeeded), m_nDimHysteresis);
    } else {
        if (m_nDimHysteresis < 0) {
            thermal.m_bThermalDimming[0] = 0;
            thermal.m_bThermalRelief[0] = 0;
        } else {
            --m_nDimHysteresis;
        }
        Trace(2, "Thermal Dim Disabled On:0x%02x Relief:NumberNeeded:0x%02x Dimming:NumberNeeded:0x%02x Hyst:0x%02x\r\n",
              static_cast<unsigned>(count), static_cast<unsigned>(m_nReliefNeeded),
              static_cast<unsigned>(m_nDimmingNeeded), m_nDimHysteresis);
    }
}

// Runs once per completed sweep, so the counts are numbers of sweeps and the times tell when each
// state was last seen. A checksum fault adds one per sweep however many tests failed.
void CDiagnostic_N4100::UpdateQWDCounters()
{
    const uint32_t now = static_cast<uint32_t>(g_Peripheral.m_Clock.GetGMTime(false));
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const uint8_t id = m_ModuleIds[row][column];
            if (id != 0 && id != 0xFF) {
                ++m_ModuleCount[row][column];
                m_ModuleTime[row][column] = now;
                if (m_WorkingHealth[row][column] & N4100_CHECKSUM) {
                    ++m_ChecksumCount[row][column];
                    m_ChecksumTime[row][column] = now;
                }
            } else {
                ++m_NoModuleCount[row][column];
                m_NoModuleTime[row][column] = now;
            }
        }
    }
}

void CDiagnostic_N4100::ShowModules()
{
    mon_printf("ShowModules\r\n");
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const uint8_t id = m_ModuleIds[row][column];
            const uint32_t health = m_WorkingHealth[row][column];
            if (ValidModID(id) && !(health & N4100_NO_MODULE))
                mon_printf("Row->0x%02x, Col->0x%02x, ModID->0x%02x, Flags->0x%02x\r\n", row, column, id,
                           static_cast<unsigned>(health));
        }
    }
}

// Looks for a valid ID that changed during this sweep and now equals the primary one; a differing
// ID carries N4100_NO_MODULE and is passed over. A hit makes EndSweep repeat discovery, which
// recomputes the last position and the thresholds.
bool CDiagnostic_N4100::CheckInvalidModuleID()
{
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const uint32_t health = m_WorkingHealth[row][column];
            if (ValidModID(m_ModuleIds[row][column]) && !(health & N4100_NO_MODULE) &&
                (health & N4100_NEW_MODULE)) {
                Trace(3, "Row->0x%02x, Col->0x%02x New Mod\r\n", row, column);
                return true;
            }
        }
    }
    return false;
}

// Item 2 gives the flags of the sweep in progress, which may be incomplete, while item 4 gives
// those of the last finished one. The width is checked before the item, and value is not written
// when 0 is returned.
unsigned char CDiagnostic_N4100::GetModDataBaseValue(unsigned long row, unsigned long column, unsigned char deviceType,
                                                     unsigned char group, unsigned short item, unsigned char width,
                                                     unsigned char* status, unsigned char* value)
{
    if (deviceType != 4 || group != 2 || value == nullptr)
        return 0;
    if (status)
        *status = 0;
    if (row >= kRows || column >= kColumns)
        return 0;
    switch (width) {
    case 9: case 10: case 12: case 49: case 50: case 51:
        break;
    default:
        return 0;  // a width nothing can be written in
    }
    const uint8_t id = m_ModuleIds[row][column];
    uint32_t v = 0;
    switch (item) {
    case 1: v = id; break;
    case 2: v = m_WorkingHealth[row][column]; break;
    case 4: v = m_HealthFlags[row][column]; break;
    case 6: v = m_NoModuleCount[row][column]; break;
    case 8: v = m_NoModuleTime[row][column]; break;
    case 10: v = m_ModuleCount[row][column]; break;
    case 12: v = m_ModuleTime[row][column]; break;
    case 14: v = m_ChecksumCount[row][column]; break;
    case 16: v = m_ChecksumTime[row][column]; break;
    case 34:
        if (ValidModID(id)) {
            const uint8_t level = TemperatureLevel(m_HealthFlags[row][column]);
            const ModInfoEntry& info = ModInfo[id & 0x1F];
            // Dimming is tested first because a level that reaches it may reach relief as well.
            // With limits of 5 for relief and 9 for dimming, level 12 gives 2, level 6 gives 1 and
            // level 3 gives 0.
            v = level >= info.dimming ? 2u : level >= info.relief ? 1u : 0u;
        }
        break;
    default:
        return 0;
    }
    store(value, width, v);
    return 1;
}

// Node configuration, verification, ISAC operations and the boot-load check
// of the module-link diagnostics application.  Each works as a small
// sequence that advances at most one step per diagnostics step and waits for
// the reply of each request it queues.
#include <cstring>

#include "comm/ip_printf.h"
#include "common/DisplayDriver/CDisplayDriver.h"
#include "diagnostics/cadrune_console.h"
#include "diagnostics/CCadrune4DiagnosticsAPP.h"
#include "diagnostics/CNotifications.h"
#include "diagnostics/Mx4NodeCodes.h"

namespace {
// A count of the translation table (held less one); 0xFFFF is none.
uint16_t table_count(uint32_t word) { return static_cast<uint16_t>(word + 1); }

// Unlike table_count, this reads the low half alone, so whatever the high half holds is ignored.
// The count is held less one: 0x00000003 gives 4, and a low half of 0xFFFF gives 0, not 65536.
uint32_t field_count(uint32_t field)
{
    const uint32_t low = field & 0xFFFFu;
    return low == 0xFFFFu ? 0 : low + 1;
}

// A missing configuration counts as a disabled port, so callers may read config->ports[port] once
// this has returned true. The low half must be exactly 1; other non-zero values leave the port
// disabled.
bool port_enabled(const SIGN_HEADER_CONFIG* config, uint8_t port)
{
    return config && port < 4 && (config->ports[port].outputEnable & 0xFFFFu) == 1;
}

// Payload word k of a reply (0 beyond the record).
uint16_t payload(const Diagnostic_Packet_Rx& reply, unsigned int k)
{
    // The payload follows nine header words. Reading 0 past the record lets the verifiers index
    // freely, and a missing word then compares as a count of 0.
    return 9 + k < unsigned(Diagnostic_Packet_Rx::kWords) ? reply.words[9 + k] : 0;
}

// Module count of output k, pixel count of data line j, node count j of a
// pixel driver (the output table's words in order).
uint16_t modules_of(const MLC_CONFIG& rec, unsigned int k) { return table_count(rec.outputs[k].modules); }
uint16_t pixels_of(const MLC_CONFIG& rec, unsigned int j)
{
    const MLC_PORT& out = rec.outputs[j / 2];
    return table_count(j % 2 == 0 ? out.highPixels : out.lowPixels);
}
// Pixel drivers reuse the MLC record but read it as a flat run of three words per output. Node 5
// is outputs[1].modules and node 7 is outputs[2].lowPixels.
uint16_t nodes_of(const MLC_CONFIG& rec, unsigned int j)
{
    const MLC_PORT& out = rec.outputs[j / 3];
    const uint32_t words[3] = {out.highPixels, out.lowPixels, out.modules};
    return table_count(words[j % 3]);
}
}  // namespace

// ---- requests ----

int CCadrune4DiagnosticsAPP::Tx_MLC_Verify_Config(uint8_t port, uint16_t mlc)
{
    // The leading 1 is the static read code; Verify_MLC_Config expects the same value back in
    // payload word 0.
    const uint32_t words[] = {1, 0, 0};
    return SendRead(port, DEV_MLC, mlc, m_nDebugLevel, words, 3);
}

// Read for MLCs of the old format. It uses code 3 in place of the static read, and its answer has
// another layout, so it must be checked with Rx_MLC_Verify_Config_Old and not with
// Verify_MLC_Config.
int CCadrune4DiagnosticsAPP::Tx_MLC_Verify_Config_Old(uint8_t port, uint16_t mlc)
{
    const uint32_t words[] = {3, 0x1B, 0, 8};
    return SendRead(port, DEV_MLC, mlc, m_nDebugLevel, words, 4);
}

int CCadrune4DiagnosticsAPP::Tx_PLC_Verify_Config(uint8_t port, uint16_t plc)
{
    const uint32_t words[] = {1, 0, 0};
    return SendRead(port, DEV_OMBRIX, plc, m_nDebugLevel, words, 3);
}

// The configuration tasks send the unlock ahead of their first write and the lock after the last
// one. Both are ordinary writes whose reply has to be collected before the next step.
int CCadrune4DiagnosticsAPP::Node_Unlock(uint8_t port, uint8_t type, uint16_t address, bool unlock)
{
    const uint32_t code = unlock ? MX4_NODE_UNLOCK_CODE : MX4_NODE_LOCK_CODE;
    return SendWrite(port, type, address, &code, 1);
}

int CCadrune4DiagnosticsAPP::MLC_Send_Output_Config(uint8_t port, uint16_t mlc, uint8_t output)
{
    const SIGN_HEADER_CONFIG* config = Config();
    // The indexes are checked before the table is touched. A bad index gives the same result as a
    // missing link, which the configuration task turns into SEQ_REFUSED.
    if (!config || port > 3 || mlc >= kMaxMLCs || output > 7)
        return REQUEST_NO_LINK;
    // The device gets the real count, not the stored form: a stored 7 is sent as 8, and a stored
    // 0xFFFF as 0.
    const uint32_t words[] = {0x9E, output, modules_of(config->nodes[port].mlcs[mlc], output)};
    return SendWrite(port, DEV_MLC, mlc, words, 3);
}

int CCadrune4DiagnosticsAPP::MLC_Send_Pixel_Config(uint8_t port, uint16_t mlc, uint8_t line)
{
    const SIGN_HEADER_CONFIG* config = Config();
    if (!config || port > 3 || mlc >= kMaxMLCs || line > 15)
        return REQUEST_NO_LINK;
    const uint32_t words[] = {0x9F, line, pixels_of(config->nodes[port].mlcs[mlc], line)};
    return SendWrite(port, DEV_MLC, mlc, words, 3);
}

int CCadrune4DiagnosticsAPP::MLC_Send_Isac_Config(uint8_t port, uint16_t mlc)
{
    const SIGN_HEADER_CONFIG* config = Config();
    if (!config || port > 3 || mlc >= kMaxMLCs)
        return REQUEST_NO_LINK;
    const uint32_t words[] = {0xA3, 0, table_count(config->nodes[port].mlcs[mlc].isacCount)};
    return SendWrite(port, DEV_MLC, mlc, words, 3);
}

// Configuration sends the disabling form, because Verify_MLC_Config reports a panel adjustment
// that is still enabled as difference 0x08.
int CCadrune4DiagnosticsAPP::MLC_Send_Panel_Config(uint8_t port, uint16_t mlc)
{
    return MLC_Send_Panel_Config_Disable(port, mlc);
}

int CCadrune4DiagnosticsAPP::MLC_Send_Panel_Config_Disable(uint8_t port, uint16_t mlc)
{
    const uint32_t words[] = {0xC7, 0xBA, 0xAA, 0, 0xFFFF};
    return SendWrite(port, DEV_MLC, mlc, words, 5);
}

// The write code is the one used for MLC data lines, but the request goes to a DEV_OMBRIX device
// and the count comes from nodes_of. The plc number indexes the same record array as an MLC
// number, hence the kMaxMLCs limit.
int CCadrune4DiagnosticsAPP::PLC_Send_Pixel_Config(uint8_t port, uint16_t plc, uint8_t node)
{
    const SIGN_HEADER_CONFIG* config = Config();
    if (!config || port > 3 || plc >= kMaxMLCs || node > 7)
        return REQUEST_NO_LINK;
    const uint32_t words[] = {0x9F, node, nodes_of(config->nodes[port].mlcs[plc], node)};
    return SendWrite(port, DEV_OMBRIX, plc, words, 3);
}

int CCadrune4DiagnosticsAPP::Set_ISAC_Node_Fan_Ceiling(uint8_t port, uint16_t isac)
{
    const uint32_t words[] = {0xB8, 0x9C, 0x66, 0xFF, 0};
    return SendWrite(port, DEV_ISAC, isac, words, 5);
}

int CCadrune4DiagnosticsAPP::Send_ISAC_Fan_Control_Mode(uint8_t port, uint16_t isac)
{
    const uint32_t words[] = {0xB8, 0xBB, 0};
    return SendWrite(port, DEV_ISAC, isac, words, 3);
}

int CCadrune4DiagnosticsAPP::Send_ISAC_PDU_Reset(uint8_t port, uint16_t isac)
{
    ip_printf("Reset PDU %d..\n\r", isac);
    const uint32_t words[] = {0xB8, 0xCA};
    return SendWrite(port, DEV_ISAC, isac, words, 2);
}

// ---- verification ----

int CCadrune4DiagnosticsAPP::Verify_MLC_Config(uint8_t port, uint16_t mlc, const Diagnostic_Packet_Rx& reply,
                                               uint8_t print)
{
    // A reply that does not carry the static code in its first word cannot be compared, so it
    // counts as a difference and no detail is printed.
    if (payload(reply, 0) != 1)
        return 1;
    const SIGN_HEADER_CONFIG* config = Config();
    if (!config || port > 3 || mlc >= kMaxMLCs)
        return 0;  // no record to compare with
    const MLC_CONFIG& rec = config->nodes[port].mlcs[mlc];
    int result = 0;
    for (unsigned int k = 0; k < 8; ++k) {
        // Module counts sit in payload words 18 to 25, one per output, and the pixel counts of the
        // sixteen data lines follow in words 26 to 41.
        const uint16_t rx = payload(reply, 18 + k), ex = modules_of(rec, k);
        if (rx != ex) {
            result |= 0x01;
            if (print >= 1)
                ip_printf("output = %d, rec = %d, ex = %d\n", k, rx, ex);
        }
    }
    for (unsigned int j = 0; j < 16; ++j) {
        const uint16_t rx = payload(reply, 26 + j), ex = pixels_of(rec, j);
        if (rx != ex) {
            result |= 0x02;
            if (print >= 1)
                ip_printf("data line = %d, rec = %d, ex = %d\n", j, rx, ex);
        }
    }
    // The ISAC count is compared when payload word 4 is above 0x1301. At 0x1301 or below, word 52
    // is ignored and cannot fail the device.
    if (payload(reply, 4) > 0x1301) {
        const uint16_t rx = payload(reply, 52), ex = table_count(rec.isacCount);
        if (rx != ex) {
            result |= 0x04;
            if (print >= 1)
                ip_printf("Incorrect ISAC Count - Output %d MLC %d, Expected: %04x  Received: %04x\n\r", port, mlc,
                          ex, rx);
        }
    }
    // Both limits must be met before bit 0x04 of word 49 is looked at. No table value is involved
    // here: the bit being set is itself the difference.
    if (payload(reply, 6) >= 0x50 && payload(reply, 8) >= 0x41 && (payload(reply, 49) & 0x04)) {
        result |= 0x08;
        if (print >= 1)
            ip_printf("Global Panel Adjustment Error!  MLC shouldn't be have them enabled, Port=%d, MLC=%d\n\r",
                      port, mlc);
    }
    // The bits add up, so wrong module counts together with a wrong ISAC count print 5. This
    // summary appears even when print is 0.
    if (result)
        ip_printf("Failed Config New = %d\n\r", result);
    return result;
}

int CCadrune4DiagnosticsAPP::Rx_MLC_Verify_Config(uint8_t port, uint16_t mlc, uint8_t print)
{
    // An MLC of the old format answers a short static reply.
    if (m_CurrentReply.words[2] < 58) {
        // The return value of 1 looks like an ordinary difference, so the caller has to read
        // m_bOldFormat to tell the two apart. This method sets the flag but does not clear it; the
        // sequence does that before it relies on it.
        m_bOldFormat = 1;
        return 1;
    }
    return Verify_MLC_Config(port, mlc, m_CurrentReply, print);
}

int CCadrune4DiagnosticsAPP::Rx_MLC_Verify_Config_Old(uint8_t port, uint16_t mlc, uint8_t print)
{
    const SIGN_HEADER_CONFIG* config = Config();
    if (!config || port > 3 || mlc >= kMaxMLCs)
        return 0;
    const MLC_CONFIG& rec = config->nodes[port].mlcs[mlc];
    int result = 0;
    for (unsigned int k = 0; k < 8; ++k) {
        // The old layout has the module counts in payload words 8 to 15 and the line counts in
        // words 16 to 31.
        const uint16_t rx = payload(m_CurrentReply, 8 + k), ex = modules_of(rec, k);
        if (rx != ex) {
            result |= 0x01;
            if (print >= 1)
                cadrune_printf("Output %d MLC %d Port Error: %d  Expected: %04x  Received: %04x\n\r", port, mlc, k, ex,
                           rx);
        }
        for (unsigned int half = 0; half < 2; ++half) {
            const unsigned int line = 2 * k + half;
            const uint16_t prx = payload(m_CurrentReply, 16 + line), pex = pixels_of(rec, line);
            if (prx != pex) {
                // Here 0x04 means a wrong odd line, whereas in Verify_MLC_Config it stands for the
                // ISAC count. Read the bits according to the verifier that returned them.
                result |= half == 0 ? 0x02 : 0x04;
                if (print >= 1)
                    cadrune_printf("Output %d MLC %d Pixel Error: %d  Expected: %04x  Received: %04x\n\r", port, mlc,
                               line, pex, prx);
            }
        }
    }
    if (result)
        ip_printf("Failed Config Old = %d\n\r", result);
    return result;
}

int CCadrune4DiagnosticsAPP::Verify_PLC_Config(uint8_t port, uint16_t plc, const Diagnostic_Packet_Rx& reply,
                                               uint8_t print)
{
    if (payload(reply, 0) != 1)
        return 1;
    const SIGN_HEADER_CONFIG* config = Config();
    if (!config || port > 3 || plc >= kMaxMLCs)
        return 0;
    const MLC_CONFIG& rec = config->nodes[port].mlcs[plc];
    int result = 0;
    for (unsigned int j = 0; j < 8; ++j) {
        // The eight node counts are in payload words 51 to 58. The result is a plain 0 or 1 and
        // does not tell which node differs.
        const uint16_t rx = payload(reply, 51 + j), ex = nodes_of(rec, j);
        if (rx != ex) {
            result = 1;
            if (print >= 1)
                ip_printf("output = %d, rec = %d, ex = %d\n", j, rx, ex);
        }
    }
    if (result)
        ip_printf("plc Failed Config New = %d\n\r", result);
    return result;
}

int CCadrune4DiagnosticsAPP::Rx_PLC_Verify_Config(uint8_t port, uint16_t plc, uint8_t print)
{
    return Verify_PLC_Config(port, plc, m_CurrentReply, print);
}

// ---- configuration sequences ----

uint8_t CCadrune4DiagnosticsAPP::MLC_Config_Task(uint8_t port, uint16_t mlc)
{
    // A queued request moves to `next`; a refusal ends with 0x01.
    auto queued = [&](int result, uint32_t next) -> uint8_t {
        if (result != REQUEST_QUEUED)
            return m_nCfgResult = SEQ_REFUSED;
        m_nMLCConfigStep = next;
        return 0;
    };
    // Even steps queue a request and odd steps wait for its reply. Until one comes, the step stays
    // as it is and 0 tells the caller to call again. A timeout reply ends the task at once. The
    // caller must set the step to 0 before each new MLC, as MLC_Config does through m_bCfgFirst.
    if (m_nMLCConfigStep % 2 == 1) {  // a waiting step
        if (!TakeReply())
            return 0;
        if (ReplyIsTimeout())
            return m_nCfgResult = SEQ_TIMEOUT;
    }
    // Steps 0 to 3 read and compare, 4 to 13 unlock and write, 14 to 19 read back, and 20 and 21
    // lock the device again.
    switch (m_nMLCConfigStep) {
    case 0:
        // TakeReply hands out the oldest reply, so leftovers of earlier work must go first, or
        // step 1 could compare the wrong device.
        m_MAC.ClearQueues();
        m_MAC.Reset_EPLD_Diag_Fifo();
        m_nCfgResult = 0;
        m_nCfgOutput = m_nCfgLine = 0;
        m_bOldFormat = 0;
        return queued(Tx_MLC_Verify_Config(port, mlc), 1);
    case 1:
        // A device that already matches is left alone, with no unlock and no writes. Details are
        // not printed, since a difference at this point just means there is work to do.
        if (Rx_MLC_Verify_Config(port, mlc, 0) == 0)
            return m_nCfgResult = SEQ_DONE;
        // A short reply proves no difference yet, so the old read is tried before anything is
        // written.
        m_nMLCConfigStep = m_bOldFormat ? 2 : 4;
        return 0;
    case 2:
        return queued(Tx_MLC_Verify_Config_Old(port, mlc), 3);
    case 3:
        if (Rx_MLC_Verify_Config_Old(port, mlc, 0) == 0)
            return m_nCfgResult = SEQ_DONE;
        m_nMLCConfigStep = 4;
        return 0;
    case 4:
        m_nCfgOutput = m_nCfgLine = 0;
        return queued(Node_Unlock(port, DEV_MLC, mlc, true), 5);
    case 5:
        // For unlock and writes the arrival of a reply is enough; its content is not examined.
        // Whether the writes took effect is found out by reading back.
        m_nMLCConfigStep = 6;
        return 0;
    case 6:
        return queued(MLC_Send_Output_Config(port, mlc, m_nCfgOutput), 7);
    case 7:
        ++m_nCfgOutput;
        // Steps 6 and 7 alternate for outputs 0 to 7. After the eighth reply the counter is 8 and
        // the sequence moves on to the data lines.
        m_nMLCConfigStep = m_nCfgOutput <= 7 ? 6 : 8;
        return 0;
    case 8:
        return queued(MLC_Send_Pixel_Config(port, mlc, m_nCfgLine), 9);
    case 9:
        ++m_nCfgLine;
        m_nMLCConfigStep = m_nCfgLine <= 15 ? 8 : 10;
        return 0;
    case 10:
        return queued(MLC_Send_Isac_Config(port, mlc), 11);
    case 11:
        m_nMLCConfigStep = 12;
        return 0;
    case 12:
        return queued(MLC_Send_Panel_Config(port, mlc), 13);
    case 13:
        m_nMLCConfigStep = 14;
        return 0;
    case 14:
        return queued(Tx_MLC_Verify_Config(port, mlc), 15);
    case 15:
        m_nMLCConfigStep = 16;  // this first reply is not examined
        return 0;
    case 16:
        // The flag may still be set from step 1. Clearing it lets step 17 judge by the format of
        // this reply alone.
        m_bOldFormat = 0;
        return queued(Tx_MLC_Verify_Config(port, mlc), 17);
    case 17:
        if (Rx_MLC_Verify_Config(port, mlc, m_nDebugLevel) == 0) {
            m_nMLCConfigStep = 20;
        } else if (m_bOldFormat) {
            m_nMLCConfigStep = 18;
        } else {
            // The difference is kept in the result while the sequence goes on to step 20, so that
            // the device is locked again. Step 21 then returns 0x20 | 0x88 = 0xA8, which
            // MLC_Config does not take for SEQ_DONE.
            m_nCfgResult |= SEQ_DIFFERS;
            m_nMLCConfigStep = 20;
        }
        return 0;
    case 18:
        return queued(Tx_MLC_Verify_Config_Old(port, mlc), 19);
    case 19:
        if (Rx_MLC_Verify_Config_Old(port, mlc, m_nDebugLevel) != 0)
            m_nCfgResult |= SEQ_DIFFERS;
        m_nMLCConfigStep = 20;
        return 0;
    case 20:
        return queued(Node_Unlock(port, DEV_MLC, mlc, false), 21);
    case 21:
        return m_nCfgResult |= SEQ_DONE;
    default:
        // An unknown step starts the sequence over; 0 reports it as still running.
        m_nMLCConfigStep = 0;
        return 0;
    }
}

// Same scheme as MLC_Config_Task, with its own step counter: read and compare, unlock, write eight
// node counts, lock, read back. The device is locked before the final read, so the verdict of step
// 9 is also the end of the sequence. The caller sets m_nPLCConfigStep to 0 for each new device.
uint8_t CCadrune4DiagnosticsAPP::PLC_Config_Task(uint8_t port, uint16_t plc)
{
    auto queued = [&](int result, uint32_t next) -> uint8_t {
        if (result != REQUEST_QUEUED)
            return m_nCfgResult = SEQ_REFUSED;
        m_nPLCConfigStep = next;
        return 0;
    };
    if (m_nPLCConfigStep % 2 == 1) {
        if (!TakeReply())
            return 0;
        if (ReplyIsTimeout())
            return m_nCfgResult = SEQ_TIMEOUT;
    }
    switch (m_nPLCConfigStep) {
    case 0:
        // Old replies are dropped so that the comparison in step 1 sees the answer to this read.
        m_MAC.ClearQueues();
        m_MAC.Reset_EPLD_Diag_Fifo();
        m_nCfgResult = 0;
        m_nCfgLine = 0;
        return queued(Tx_PLC_Verify_Config(port, plc), 1);
    case 1:
        if (Rx_PLC_Verify_Config(port, plc, 0) == 0)
            return m_nCfgResult = SEQ_DONE;
        m_nPLCConfigStep = 2;
        return 0;
    case 2:
        return queued(Node_Unlock(port, DEV_OMBRIX, plc, true), 3);
    case 3:
        m_nPLCConfigStep = 4;
        return 0;
    case 4:
        return queued(PLC_Send_Pixel_Config(port, plc, m_nCfgLine), 5);
    case 5:
        ++m_nCfgLine;
        // Steps 4 and 5 repeat for nodes 0 to 7.
        m_nPLCConfigStep = m_nCfgLine <= 7 ? 4 : 6;
        return 0;
    case 6:
        return queued(Node_Unlock(port, DEV_OMBRIX, plc, false), 7);
    case 7:
        m_nPLCConfigStep = 8;
        return 0;
    case 8:
        return queued(Tx_PLC_Verify_Config(port, plc), 9);
    case 9:
        // The result is either 0x88 or 0x20, never a mix of both as in the MLC sequence.
        return m_nCfgResult = Rx_PLC_Verify_Config(port, plc, 0) == 0 ? SEQ_DONE : SEQ_DIFFERS;
    default:
        m_nPLCConfigStep = 0;
        return 0;
    }
}

// Walks the enabled ports, taking the MLCs of a port before its pixel drivers. The position lives
// in members, so a call advances one device by one step and returns 0; 1 means that the walk has
// finished. Callers repeat the call until then.
int CCadrune4DiagnosticsAPP::MLC_Config()
{
    m_nMLCConfigStatus |= 0x02;
    const SIGN_HEADER_CONFIG* config = Config();
    while (m_nCfgPort < kPorts) {
        const uint8_t port = m_nCfgPort;
        // Without a configuration no port is enabled, so the walk runs through and returns 1 in a
        // single call.
        if (!port_enabled(config, port)) {
            ++m_nCfgPort;
            m_nCfgMLC = m_nCfgPLC = 0;
            continue;
        }
        const CONFIG_PORT& cfg = config->ports[port];
        // Indexes past the table's 24 records have nothing to configure.
        uint32_t mlcs = field_count(cfg.mlcs);
        if (mlcs > kMaxMLCs)
            mlcs = kMaxMLCs;
        uint32_t plcs = field_count(cfg.pixelDrivers);
        if (plcs > kMaxMLCs)
            plcs = kMaxMLCs;
        if (m_nCfgMLC < mlcs) {
            const uint16_t mlc = m_nCfgMLC;
            // The flag marks a fresh start: the device task begins at step 0 once and then keeps
            // its own step between calls.
            if (m_bCfgFirst) {
                m_nMLCConfigStep = 0;
                m_bCfgFirst = 0;
            }
            const uint8_t result = MLC_Config_Task(port, mlc);
            if (result == 0)
                return 0;
            m_bCfgFirst = 1;
            if (result == SEQ_DONE) {
                if (m_nDebugLevel >= 2)
                    ip_printf("Config Success.. Port %d MLC %d\n\r", port, mlc);
                m_nMLCConfigStatus = 0;
                g_DiagDB.UseMLCsConfigStatus(port, mlc, 0);
                m_nCfgRetries = 0;
                ++m_nCfgMLC;
                return 0;
            }
            if (m_nDebugLevel >= 1)
                ip_printf("Config Failed Port %d MLC %d - Status: %02x\n\r", port, mlc, result);
            // A difference is worth repeating; a timeout or a refusal goes straight on to the next
            // MLC. The retry limit allows five repeats after the first run, with a sleep of 100
            // ticks after each failed run. m_bCfgFirst is already set, so the repeat starts with a
            // new read.
            if (result & SEQ_DIFFERS) {
                tx_thread_sleep(100);
                if (++m_nCfgRetries <= 5)
                    return 0;  // the same MLC again from step 0
            }
            // The next MLC must get its full number of retries.
            m_nCfgRetries = 0;
            g_DiagDB.UseMLCsConfigStatus(port, mlc, result);
            // 2 is pending without an error, and 3 adds the error bit. The mask at the end of the
            // walk turns 3 into 1 (error) and 2 into 0 (success).
            if (m_nMLCConfigStatus == 2)
                m_nMLCConfigStatus = 3;
            ++m_nCfgMLC;
            return 0;
        }
        if (m_nCfgPLC < plcs) {
            const uint16_t plc = m_nCfgPLC;
            if (m_bCfgFirst) {
                m_nPLCConfigStep = 0;
                m_bCfgFirst = 0;
            }
            const uint8_t result = PLC_Config_Task(port, plc);
            if (result == 0)
                return 0;
            // Pixel drivers get a single attempt: whatever the result, the walk moves on to the
            // next one.
            m_bCfgFirst = 1;
            if (result == SEQ_DONE) {
                if (m_nDebugLevel >= 2)
                    ip_printf("PLC Config Success.. Port %d PLC %d\n\r", port, plc);
                m_nMLCConfigStatus = 0;
                g_DiagDB.UseMLCsConfigStatus(port, plc, 0);
            } else {
                if (m_nDebugLevel >= 1)
                    ip_printf("PLC Config Failed Port %d PLC %d - Status: %02x\n\r", port, plc, result);
                g_DiagDB.UseMLCsConfigStatus(port, plc, result);
                if (m_nMLCConfigStatus == 2)
                    m_nMLCConfigStatus = 3;
            }
            ++m_nCfgPLC;
            return 0;
        }
        ++m_nCfgPort;
        m_nCfgMLC = m_nCfgPLC = 0;
    }
    // Everything goes back to the start, so the next call begins a new walk at port 0.
    m_nCfgPort = 0;
    m_nCfgMLC = m_nCfgPLC = 0;
    m_bCfgFirst = 1;
    m_nCfgRetries = 0;
    m_nMLCConfigStatus &= 0x01;
    return 1;
}

// ---- ISAC operations ----

void CCadrune4DiagnosticsAPP::PerformIsacTask(uint32_t operation, uint16_t target)
{
    // Other operations must not get through, because ISAC_Task uses the operation number as its
    // next step.
    if (operation != ISAC_FAN_CEILING && operation != ISAC_FAN_CONTROL_MODE && operation != ISAC_PDU_RESET)
        return;
    if (!Lock())
        return;
    // A walk in progress keeps its operation and target; replacing them now would give the
    // remaining ISACs a different task from those already done.
    if (m_nPollingState == STATE_ISAC) {
        Unlock();
        return;
    }
    // Both values are stored before the state changes, so the ISAC walk finds them at its first
    // step.
    m_nIsacOperation = operation;
    m_nIsacTarget = target;
    Unlock();
    Set_Polling_State(STATE_ISAC);
}

// The operation codes 2, 4 and 6 double as step numbers, and the odd step after each waits for its
// reply. Operation 4 runs through steps 0, 1, 4 and 5. The caller sets the step to 0 for each
// ISAC.
uint8_t CCadrune4DiagnosticsAPP::ISAC_Task(uint8_t port, uint16_t isac, uint32_t operation)
{
    if (m_nIsacStep % 2 == 1) {
        if (!TakeReply())
            return 0;
        if (ReplyIsTimeout())
            return m_nIsacResult = SEQ_TIMEOUT;
    }
    int result = REQUEST_QUEUED;
    switch (m_nIsacStep) {
    case 0:
        m_nIsacResult = 0;
        result = Node_Unlock(port, DEV_ISAC, isac, true);
        break;
    case 1:
        // The value becomes the step, so it must be one of the three codes: 0 would repeat the
        // unlock, and an odd one would wait for a reply that nobody requested.
        if (operation != ISAC_FAN_CEILING && operation != ISAC_FAN_CONTROL_MODE && operation != ISAC_PDU_RESET)
            return m_nIsacResult = SEQ_REFUSED;
        m_nIsacStep = operation;
        return 0;
    case ISAC_FAN_CEILING:
        result = Set_ISAC_Node_Fan_Ceiling(port, isac);
        break;
    case ISAC_FAN_CONTROL_MODE:
        result = Send_ISAC_Fan_Control_Mode(port, isac);
        break;
    case ISAC_PDU_RESET:
        result = Send_ISAC_PDU_Reset(port, isac);
        break;
    default:  // 3, 5, 7: the operation's reply came
        return m_nIsacResult = SEQ_DONE;
    }
    if (result != REQUEST_QUEUED)
        return m_nIsacResult = SEQ_REFUSED;
    // Moves on to the waiting step, for example from 0 to 1 or from 6 to 7.
    ++m_nIsacStep;
    return 0;
}

// Walks the ISACs of the enabled ports and returns 0 after a step of work, 1 once the last port is
// passed. Skipped ports and ISACs cost no extra call, because the loop simply continues.
int CCadrune4DiagnosticsAPP::ISAC_Task()
{
    const SIGN_HEADER_CONFIG* config = Config();
    while (m_nIsacPort < kPorts) {
        const uint8_t port = m_nIsacPort;
        // A disabled port counts as having no ISACs, which also keeps a missing configuration from
        // being read.
        const uint32_t isacs = port_enabled(config, port) ? field_count(config->ports[port].isacs) : 0;
        if (m_nIsacIndex >= isacs) {
            ++m_nIsacPort;
            m_nIsacIndex = 0;
            continue;
        }
        const uint16_t isac = m_nIsacIndex;
        // A single target is matched on every enabled port: target 3 addresses ISAC 3 of each port
        // that has at least four. If no port has it, the walk ends without sending anything.
        if (m_nIsacTarget != 0xFFFF && isac != m_nIsacTarget) {
            ++m_nIsacIndex;
            continue;
        }
        if (m_bIsacFirst) {
            m_nIsacStep = 0;
            m_bIsacFirst = 0;
        }
        const uint8_t result = ISAC_Task(port, isac, m_nIsacOperation);
        if (result == 0)
            return 0;
        m_bIsacFirst = 1;
        if (result == SEQ_DONE) {
            if (m_nDebugLevel >= 2)
                cadrune_printf("ISAC Config Success.. Port %d ISAC %d\n\r", port, isac);
        } else if (m_nDebugLevel >= 1) {
            ip_printf("ISAC Config Failed Port %d ISAC %d - Status: %02x\n\r", port, isac, result);
        }
        // A failed ISAC is reported at debug level 1 or higher and not tried again.
        ++m_nIsacIndex;
        return 0;
    }
    m_nIsacPort = 0;
    m_nIsacIndex = 0;
    m_bIsacFirst = 1;
    return 1;
}

// ---- boot-load check ----

int CCadrune4DiagnosticsAPP::Rx_NodeBootloadStatus()
{
    const Diagnostic_Packet_Rx& r = m_CurrentReply;
    // Zero means that the node is in order. A timeout and an unexpected micro type both return 1,
    // so Bootload_Test counts them as failures like a status error.
    if (ReplyIsTimeout()) {
        cadrune_printf("BL Timeout..\n\r");
        return 1;
    }
    // Printing depends on the first word of the reply, not on the current m_nDebugLevel.
    const bool print = r.words[0] >= 1;
    const uint16_t port = r.words[3], node = r.words[6];
    const uint16_t micro = payload(r, 5);
    // All four low bits must be set: 0x001F passes, 0x0017 does not. If they are not, the status
    // word is not evaluated.
    if ((micro & 0x0F) != 0x0F) {
        if (print)
            cadrune_printf("Port %d Node %d BL Micro Type: %04x\n\r", port, node, micro);
        return 1;
    }
    const uint16_t status = payload(r, 16);
    if (print) {
        static const struct {
            uint16_t bit;
            const char* text;
        } kMessages[] = {
            {0x001, "Port %d Node %d BL Flash Error\n\r"},
            {0x002, "Port %d Node %d BL Header Frame Error\n\r"},
            {0x008, "Port %d Node %d BL Header Checksum Error\n\r"},
            {0x010, "Port %d Node %d BL Program Type Error\n\r"},
            {0x020, "Port %d Node %d BL Micro Checksum Error\n\r"},
            {0x040, "Port %d Node %d BL Sequence Not Complete\n\r"},
            {0x080, "Port %d Node %d BL Hardware Type Fail\n\r"},
            {0x100, "Port %d Node %d BL Address Fail\n\r"},
            {0x200, "Port %d Node %d BL Data Checksum Fail\n\r"},
        };
        // Several messages can appear for one node: status 0x041 prints the flash error and the
        // incomplete sequence.
        for (const auto& m : kMessages)
            if (status & m.bit)
                cadrune_printf(m.text, port, node);
    }
    // The whole word is returned, so a bit without a message, such as 0x004, still makes the node
    // count as failed.
    return status;
}

// Step 1 waits 300 ticks, step 2 asks a node, step 3 collects its answer, and step 4 judges the
// round. The check ends with 0x88 after a round without failures, or with 0x98 when time runs out.
// The driver must have been set beforehand, as the requests go out through its boot-loader.
uint8_t CCadrune4DiagnosticsAPP::Bootload_Test()
{
    const uint32_t now = NowTicks();
    // Asks the next node; the step follows what the boot-loader did.
    auto ask = [&]() {
        const int sent = m_pDriver->m_Bootload.Bootload_Node_Status_Request();
        // A return of 1 leads to waiting for a reply, 2 to judging the round, and anything else to
        // asking again at the next call.
        m_nBootloadStep = sent == 1 ? 3 : sent == 2 ? 4 : 2;
    };
    switch (m_nBootloadStep) {
    case 0:
        m_nBootloadFailures = 0;
        m_nBootloadWaitStart = now;
        m_nBootloadResult = 0;
        m_nBootloadStep = 1;
        return 0;
    case 1: {
        // Unsigned subtraction keeps the elapsed time right even when the tick counter wraps.
        const uint32_t waited = now - m_nBootloadWaitStart;
        if (waited < 300) {
            // The message appears when a call falls exactly on tick 0, 100 or 200 of the wait;
            // other calls stay silent.
            if (waited % 100 == 0)
                ip_printf("BL waiting...\n\r");
            return 0;
        }
        m_nBootloadFailures = 0;
        m_nBootloadResult = 0;
        // This start time covers the whole check. Later rounds do not renew it, so the 12000 ticks
        // are shared by all of them.
        m_nBootloadCycleStart = now;
        ask();
        return 0;
    }
    case 2:
        m_nBootloadResult = 0;
        ask();
        return 0;
    case 3:
        // The time limit is tested before the reply is taken, so a node that does not answer
        // cannot hold the check here forever.
        if (now - m_nBootloadCycleStart > 12000) {
            m_nBootloadResult = 0x98;
            cadrune_printf("Retries Expired.. Quit Bootloading\n\r");
            m_nBootloadStep = 0;
            return m_nBootloadResult;
        }
        if (!TakeReply())
            return 0;
        // A failure does not stop the round; it is counted, and the next node is asked.
        if (Rx_NodeBootloadStatus() != 0)
            ++m_nBootloadFailures;
        m_nBootloadStep = 2;
        return 0;
    case 4:
        if (m_nBootloadFailures == 0) {
            m_nBootloadResult = 0x88;
            cadrune_printf("DONE Bootloading\n\r");
            m_nBootloadStep = 0;
            return m_nBootloadResult;
        }
        // While time remains, a round with failures is followed by another one with the count
        // cleared, so that earlier failures do not spoil a later good round.
        if (now - m_nBootloadCycleStart < 12000) {
            m_nBootloadFailures = 0;
            m_nBootloadStep = 2;
            return 0;
        }
        m_nBootloadResult = 0x98;
        cadrune_printf("Retries Expired.. Quit Bootloading2\n\r");
        // Back to step 0, so that the next call starts a new check with its own waiting time.
        m_nBootloadStep = 0;
        return m_nBootloadResult;
    default:
        m_nBootloadStep = 0;
        return 0;
    }
}

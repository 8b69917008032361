// The "Schedule Task": its start, its half-second pass over the time table
// and what each entry's trigger and action do.
#include <cstdio>
#include <cstring>

#include "comm/CR7Enet.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "common/cpu/mon_calls.h"
#include "display/CR7Display.h"
#include "display/CPlaylistManager.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "schedule/CScheduleManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"
#include "system/main.h"

namespace {
// The hub's counter of an entry's number; null for numbers other than 1-3.
CCounter* Counter(uint8_t number)
{
    // Numbers in entries start at 1 and the array at 0, so 3 gives m_Counters[2]. The callers test
    // for null, so an entry with a number out of range does nothing.
    return (number >= 1 && number <= 3) ? &g_Peripheral.m_Counters[number - 1] : nullptr;
}

// Flash check of 02:05: the monitor's flash file system is defragmented
// (display mode 3) when space runs short or too many file headers pile up.
const long kFlashFreeLow = 2000000;
const long kFlashDeadHigh = 500000;
const long kFlashHeadersHigh = 1000;

// The watchdog call with 0 opens the check and the one with 255 closes it, so an early return must
// not be put between them.
void CheckFlash()
{
    mon_enawatchdog(0);
    const long freeBytes = mon_tfsctrl(10, 0, 0);
    const long deadBytes = mon_tfsctrl(3, 0, 0);
    const long headers = mon_tfsctrl(20, reinterpret_cast<long>("//SF/"), 0);
    // Low free space counts only together with enough dead space: 1500000 free with 600000 dead
    // starts mode 3, with 400000 dead it does not. More than 1000 headers is enough by itself.
    if ((freeBytes < kFlashFreeLow && deadBytes > kFlashDeadHigh) || headers > kFlashHeadersHigh)
        g_Display.SetMode(3, 0, 0);
    mon_enawatchdog(255);
}

// AddEntry takes a non-const pointer, hence the cast; the string literals passed here must not be
// written through it.
void LogError(const char* text) { g_Log.AddEntry(11, const_cast<char*>(text), nullptr); }

// One row of the built-in table: an action on a period (in passes).
struct BuiltIn {
    uint8_t action;
    uint8_t node;  // poll actions: node type and CAN identifier
    uint32_t identifier;
    // Passes are half a second apart, so 10 is 5 seconds, 600 is 5 minutes and 28800 is 4 hours.
    uint32_t period;
};
} // namespace

// Fills the table first, then creates what drives it, in the order of need: the flags the thread
// waits on, its stack, the thread, and last the timer that sets the flags. Returns 1 when all of
// it exists; the first failure is logged and gives 0.
int CScheduleManager::Initialize()
{
    static const BuiltIn kBuiltIns[] = {
        {SCHEDULE_ACTION_POLL, 1, 0x42101, 10},
        {SCHEDULE_ACTION_POLL, 2, 0x42002, 10},
        {SCHEDULE_ACTION_POLL, 3, 0x42801, 20},
        {SCHEDULE_ACTION_POLL, 4, 0x42901, 10},
        {SCHEDULE_ACTION_THERMALS, 0, 0, 2},
        {SCHEDULE_ACTION_LIGHT, 0, 0, 10},
        {SCHEDULE_ACTION_LINK, 0, 0, 3},
        {SCHEDULE_ACTION_FLUSH_CARD, 0, 0, 40},
        {SCHEDULE_ACTION_SYNC_CLOCK, 0, 0, 600},
        {SCHEDULE_ACTION_SENSOR_STATE, 0, 0, 600},
        {SCHEDULE_ACTION_FANS, 0, 0, 10},
        {SCHEDULE_ACTION_DYNDNS, 0, 0, 28800},
        {SCHEDULE_ACTION_SNTP, 0, 0, 1},
        {SCHEDULE_ACTION_ONCE, 0, 0, 120},
    };
    // Both services are judged once, here: if their settings are incomplete at this moment, their
    // rows are not added, and filling the settings in later does not add them.
    const bool dynDns = g_Enet.m_szDynDnsHost[0] && g_Enet.m_szDynDnsUser[0] && g_Enet.m_szDynDnsPassword[0];
    const CClock& clock = g_Peripheral.m_Clock;
    const bool sntp = clock.m_bSntpEnabled && clock.m_szPrimaryServer[0];
    CScheduleEntry entry;
    entry.m_nTrigger = SCHEDULE_TRIGGER_PERIOD;
    // Owner 1 keeps these entries working while no schedule runs; CheckScheduleEntry skips only
    // owner 0 then.
    entry.m_nOwner = 1;
    memset(entry.m_Parameters, 0, sizeof entry.m_Parameters);
    memset(entry.m_TriggerData, 0, sizeof entry.m_TriggerData);
    entry.m_nOptionFlags = entry.m_nPosition = entry.m_nInsertionMode = 0;
    entry.m_nExpiry = 0;
    entry.m_nPriority = entry.m_nPlayLimit = entry.m_nRotation = 0;
    for (const BuiltIn& row : kBuiltIns) {
        if ((row.action == SCHEDULE_ACTION_DYNDNS && !dynDns) || (row.action == SCHEDULE_ACTION_SNTP && !sntp))
            continue;
        entry.m_nAction = row.action;
        entry.m_Parameters[0] = row.node;
        // The identifier starts at byte 1, behind the node type, which is where the poll action
        // reads it. Rows that do not poll carry zeros in both.
        ScheduleEntryPut32(entry.m_Parameters + 1, row.identifier);
        ScheduleEntryPut32(entry.m_TriggerData, row.period);
        AddEntry(reinterpret_cast<unsigned char*>(&entry));
    }

    if (tx_event_flags_create(&m_Events, const_cast<CHAR*>("SCHEDULE_EVENT_FLAGS")) != TX_SUCCESS) {
        LogError("tx_event_flags_create SCHEDULE ERROR");
        return 0;
    }
    VOID* stack = nullptr;
    if (tx_byte_allocate(&g_BytePool, &stack, SCHEDULE_STACK_SIZE, TX_NO_WAIT) != TX_SUCCESS) {
        LogError("tx_byte_allocate SCHEDULE ERROR");
        return 0;
    }
    // The thread starts by itself and may run before this call returns, so the flags and the table
    // have to be ready by now.
    if (tx_thread_create(&m_Thread, const_cast<CHAR*>("Schedule Task"), ScheduleThreadProc,
                         reinterpret_cast<ULONG_PTR>(this), stack, SCHEDULE_STACK_SIZE, SCHEDULE_PRIORITY,
                         SCHEDULE_PRIORITY, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS) {
        LogError("tx_thread_create SCHEDULE ERROR");
        return 0;
    }
    // The first pass comes one interval after this call, the later ones at the same interval. The
    // callback ignores its argument, so 12345 has no effect.
    if (tx_timer_create(&m_Timer, const_cast<CHAR*>("Schedule Timer"), schedule_timer_expiration_callback, 12345,
                        SCHEDULE_PASS_TICKS, SCHEDULE_PASS_TICKS, TX_AUTO_ACTIVATE) != TX_SUCCESS) {
        LogError("tx_timer_create SCHEDULE ERROR");
        return 0;
    }
    return 1;
}

void schedule_timer_expiration_callback(ULONG_PTR)
{
    // Only sets a flag, because a ThreadX timer callback must not block; the work is done in the
    // thread. Ticks that arrive during a long pass merge into one flag, so periods count passes
    // made, not exact time.
    tx_event_flags_set(&g_ScheduleManager.m_Events, SCHEDULE_PASS_FLAG, TX_OR);
}

// Receives the manager as the thread's argument and never returns.
void ScheduleThreadProc(ULONG_PTR manager)
{
    CScheduleManager* m = reinterpret_cast<CScheduleManager*>(manager);
    mon_caninit(1, 6, 200);
    unsigned long identifier = 0;
    unsigned char flag = 0, length = 0, data[8];
    mon_canrx(&identifier, &flag, &length, data);
    // The first polls and light reading are made ahead of the loop, so they need not wait until
    // their rows in the table come due.
    g_Peripheral.Poll(PERIPHERAL_LIGHT, CAN_ID_LIGHT, 2, 0);
    g_Peripheral.Poll(PERIPHERAL_TEMPERATURE, CAN_ID_TEMPERATURE, 2, 0);
    g_Peripheral.m_Light.GetDirectLight();
    for (;;) {
        ULONG actual = 0;
        // The flag is cleared as it is read; otherwise the next wait would return at once and the
        // loop would spin.
        tx_event_flags_get(&m->m_Events, SCHEDULE_PASS_FLAG, TX_OR_CLEAR, &actual, TX_WAIT_FOREVER);
        m->CheckSchedule();
        // Outside the table's lock.
        m->RerunWhenAsked();
    }
}

void CScheduleManager::RerunWhenAsked()
{
    // The request is looked at first, so the buffer is taken only when there is work. If the
    // buffer is busy, the request stays pending and the next pass tries again.
    if (!m_Rerun.Pending() || !GetBuffer1_NoWait())
        return;
    char name[CScheduleRerun::kNameSize];
    // The name is taken only once the buffer is held, so a busy buffer loses no request. A request
    // for a schedule that is no longer the running one is dropped here.
    if (m_Rerun.Take(name) && strcmp(GetRunningSchedule(), name) == 0)
        RunSchedule(name);
    // Reached whether or not the schedule was run, so the buffer is given back in both cases.
    PutBuffer1();
}

// One pass: all entries are judged against the same local time and pass count, with the table
// locked. Without the lock it returns 0 and the pass is not counted.
int CScheduleManager::CheckSchedule()
{
    if (!Lock())
        return 0;
    struct tm now;
    memset(&now, 0, sizeof now);
    g_Peripheral.m_Clock.GetLocalTime(&now);
    // The window runs from 02:05:00 to 02:05:03. Several half-second passes fall into it, so the
    // check can run more than once in a night.
    if (now.tm_hour == 2 && now.tm_min == 5 && now.tm_sec < 4)
        CheckFlash();
    // Raised before the entries are looked at, since the period trigger divides this number.
    ++m_nPassCount;
    // Counts the passes since the link was last active, for the idle trigger; a pass that finds
    // activity starts again at 0.
    if (m_LinkActivity.Take())
        m_nIdlePasses = 0;
    else
        ++m_nIdlePasses;
    // An entry that removes itself lets the next one move into its place,
    // which is then first looked at on the next pass.
    for (unsigned i = 0; i < m_Table.GetSize(); ++i)
        CheckScheduleEntry(m_Table.GetEntry(static_cast<unsigned char>(i)), &now);
    Unlock();
    return 1;
}

// Tells whether the trigger's condition holds on this pass. It keeps no memory of earlier passes;
// CheckScheduleEntry finds the changes by comparing with m_nState.
bool CScheduleManager::IsActive(CScheduleEntry* e, struct tm* now)
{
    const uint8_t* t = e->m_TriggerData;
    switch (e->m_nTrigger) {
    case SCHEDULE_TRIGGER_TIME:
        return CheckTime(now, e) && CheckDate(now, e) && CheckMasks(now, e);
    case SCHEDULE_TRIGGER_INPUT: {
        // Inputs are numbered 1 to 32. The test also keeps the shift below within 0 to 31; any
        // other shift of a 32-bit word is undefined.
        if (t[0] < 1 || t[0] > 32)
            return false;
        // The hub's 32-bit input word.
        const unsigned level = g_Peripheral.m_nCounterRunMask >> (t[0] - 1) & 1u;
        // t[2] is the lowest and t[1] the highest level accepted: 1 and 1 match a set input, 0 and
        // 0 a clear one, 0 and 1 either.
        return t[2] <= level && level <= t[1];
    }
    case SCHEDULE_TRIGGER_PERIOD: {
        const uint32_t period = ScheduleEntryGet32(t);
        // Zero is ruled out first because the remainder by zero is undefined. A period of 10 is
        // active on passes 10, 20 and 30, and inactive between them.
        return period != 0 && m_nPassCount % period == 0;
    }
    case SCHEDULE_TRIGGER_COUNTER: {
        const CCounter* c = Counter(t[0]);
        return c && c->m_bFinished;
    }
    case SCHEDULE_TRIGGER_ALWAYS:
        return true;
    case SCHEDULE_TRIGGER_IDLE:
        // Once reached, the condition holds on every pass until link activity sets the count back
        // to 0.
        return m_nIdlePasses >= ScheduleEntryGet32(t);
    default:
        return false;
    }
}

// RemoveEntry wants an index, so the entry is found by its address. Afterwards other entries may
// have moved, so the caller must not use its pointer again.
void CScheduleManager::RemoveSelf(CScheduleEntry* entry)
{
    for (unsigned i = 0; i < m_Table.GetSize(); ++i) {
        if (m_Table.GetEntry(static_cast<unsigned char>(i)) == entry) {
            RemoveEntry(static_cast<unsigned char>(i));  // the same mutex, taken again
            return;
        }
    }
}

// Runs with the table's lock held, so whatever an action waits for also delays others that need
// the table. Actions that use m_nState act on a change of the condition, the others on every
// active pass: a dimming entry active for ten passes sets the mode once, a poll entry polls ten
// times.
void CScheduleManager::CheckScheduleEntry(CScheduleEntry* e, struct tm* now)
{
    if (!e || (!m_bRunning && e->m_nOwner == 0))
        return;
    const bool active = IsActive(e, now);
    // State 0 means the action has yet to be done for this active stretch, 1 that it has been
    // done.
    const bool rising = active && e->m_nState == 0;
    const bool falling = !active && e->m_nState == 1;
    uint8_t* p = e->m_Parameters;
    switch (e->m_nAction) {
    case SCHEDULE_ACTION_PLAY:
    case SCHEDULE_ACTION_BLANK_AND_PLAY: {
        char name[111];
        // The first four parameter bytes hold the playlist id and the name follows them. The copy
        // is cut at 110 characters and closed by hand, since a name filling the field has no
        // terminator.
        memcpy(name, p + 4, sizeof name - 1);
        name[sizeof name - 1] = '\0';
        if (rising) {
            if (e->m_nAction == SCHEDULE_ACTION_BLANK_AND_PLAY)
                g_PlaylistManager.RemoveAllEntries();
            const unsigned long id = g_PlaylistManager.InsertEntry(
                name, e->m_nOptionFlags, 1, e->m_nPriority, e->m_nInsertionMode, e->m_nPosition, e->m_nPlayLimit,
                e->m_nRotation, e->m_nExpiry, 0, 0, 0);
            // Kept in the entry because the falling edge needs the id to remove this very
            // insertion.
            ScheduleEntryPut32(p, static_cast<uint32_t>(id));
            if (id != 0)
                e->m_nState = 1;  // a refused insert is tried again on the next active pass
        } else if (falling) {
            // A period trigger with a period above 1 falls on the very next pass, so removing here
            // would end the play half a second after it was inserted. The state is still reset, so
            // the next period inserts again.
            if (e->m_nTrigger != SCHEDULE_TRIGGER_PERIOD)
                g_PlaylistManager.RemoveEntry(name, ScheduleEntryGet32(p), true);
            e->m_nState = 0;
        }
        break;
    }
    case SCHEDULE_ACTION_DIM:
        if (rising) {
            g_Peripheral.m_Light.SetMode(p[0] != 0, p[1], false);
            e->m_nState = 1;
        } else if (falling) {
            e->m_nState = 0;
        }
        break;
    case SCHEDULE_ACTION_OUTPUT:
        if (rising)
            e->m_nState = 1;
        else if (falling)
            e->m_nState = 0;
        break;
    case SCHEDULE_ACTION_STANDBY:
        if (rising) {
            g_Display.SetMode(1, 0, 0);
            e->m_nState = 1;
        } else if (falling) {
            // The standby stretch is over: back to playback, unless something
            // else has changed the mode meanwhile.
            if (g_Display.displayMode == 1)
                g_Display.SetMode(0, 0, 0);
            e->m_nState = 0;
        }
        break;
    case SCHEDULE_ACTION_POLL:
        if (active)
            g_Peripheral.Poll(p[0], ScheduleEntryGet32(p + 1), 0, 0);
        break;
    case SCHEDULE_ACTION_LOG:
        if (active) {
            char text[40];
            // Selector 0 logs the temperature and 1 the light level; for others the break leaves
            // the whole switch and nothing is logged.
            const uint32_t selector = ScheduleEntryGet32(p);
            if (selector == 0)
                snprintf(text, sizeof text, "%s:%i", "TEMP", g_Peripheral.m_Temperature.GetCelsiusTemp());
            else if (selector == 1)
                snprintf(text, sizeof text, "%s:%i", "LIGHT", int(g_Peripheral.m_Light.GetLightLevel()));
            else
                break;
            g_Log.AddEntry(10, text, nullptr);
        }
        break;
    case SCHEDULE_ACTION_COUNTER_STEP:
        if (CCounter* c = Counter(p[0])) {
            if (active) {
                // With a period trigger the counter is initialised once, before its first step.
                // Nothing in this action sets the state back to 0, so later steps only increment.
                if (e->m_nTrigger == SCHEDULE_TRIGGER_PERIOD && e->m_nState == 0) {
                    e->m_nState = 1;
                    c->Init();
                }
                c->Increment();
            }
        }
        break;
    case SCHEDULE_ACTION_COUNTER_START:
        if (CCounter* c = Counter(p[0]))
            if (active)
                c->Start(p[1] != 0);
        break;
    case SCHEDULE_ACTION_COUNTER_STOP:
        if (CCounter* c = Counter(p[0]))
            if (active)
                c->m_bRunning = 0;
        break;
    case SCHEDULE_ACTION_COUNTER_SET:
        if (CCounter* c = Counter(p[0])) {
            if (rising) {
                // The value stored at byte 9 is passed first, ahead of those at 1 and 5; the byte
                // at 13 and the 16-bit value at 14 come last.
                c->Set(int32_t(ScheduleEntryGet32(p + 9)), int32_t(ScheduleEntryGet32(p + 1)), int32_t(ScheduleEntryGet32(p + 5)), p[13], ScheduleEntryGet16(p + 14));
                e->m_nState = 1;  // once per entry
            }
        }
        break;
    case SCHEDULE_ACTION_BLANK:
        if (rising) {
            g_PlaylistManager.RemoveAllEntries();
            e->m_nState = 1;
        } else if (falling) {
            e->m_nState = 0;
        }
        break;
    case SCHEDULE_ACTION_THERMALS:
        if (active)
            g_ThermalDimmingManager.ProcessDisplayThermals();
        break;
    case SCHEDULE_ACTION_LIGHT:
        if (active)
            g_Peripheral.m_Light.GetDirectLight();
        break;
    case SCHEDULE_ACTION_LINK:
        // The DynDNS and SNTP actions rely on this result, which is refreshed every third pass and
        // so can lag behind the cable.
        if (active)
            m_bLinkUp = nx_poll_phy() ? 1 : 0;
        break;
    case SCHEDULE_ACTION_DYNDNS:
        // If the link is down when the period comes round, the update is left until the next one,
        // four hours on. A router that does not answer has its address fetched again before the
        // update is tried.
        if (active && m_bLinkUp) {
            if (g_Enet.m_bRouterCheck && !g_Enet.PingRouter())
                g_Enet.GetRouterAddress();
            if (g_Enet.IsDynDnsUpdateNeeded())
                g_Enet.DYN_DNS_Update();
        }
        break;
    case SCHEDULE_ACTION_SNTP:
        if (active && m_bLinkUp)
            g_Peripheral.m_Clock.m_SntpClient.Poll();
        break;
    case SCHEDULE_ACTION_FLUSH_CARD:
        // Writes out what FileX still holds in memory, so a power loss costs about the last 20
        // seconds at most of cached changes.
        if (active && g_SystemManager.IsCardReady())
            fx_media_flush(&g_FileSystem_SD.m_Media);
        break;
    case SCHEDULE_ACTION_SYNC_CLOCK:
        if (active)
            g_Peripheral.m_Clock.SyncClock();
        break;
    case SCHEDULE_ACTION_SENSOR_STATE:
        if (active) {
            g_Peripheral.m_Light.UpdateConnectionStatus();
            g_Peripheral.m_Temperature.UpdateConnectionStatus();
        }
        break;
    case SCHEDULE_ACTION_DHCP_REFRESH:
        if (active) {
            // The refresh is done once per entry; the removal comes last because the entry must
            // not be touched after it.
            g_Enet.DHCPRefresh();
            RemoveSelf(e);
        }
        break;
    case SCHEDULE_ACTION_ONCE:
        if (active)
            RemoveSelf(e);
        break;
    case SCHEDULE_ACTION_FANS:
        if (active)
            g_Peripheral.m_ModuleThermalControl.UpdateFanState();
        break;
    default:
        break;
    }
}

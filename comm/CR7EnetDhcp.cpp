// The interface's address by DHCP: the lease, its options and renewal time,
// and the fall-backs when no lease comes.
#include "comm/CR7Enet.h"

#include <cstring>
#include <ctime>

#include "common/cpu/mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "system/CLogManager.h"
#include "system/CSystemFile.h"

namespace {

// Each check waits up to 10 ticks for the link, so the loop in dhcp_init_thread ends even when no
// cable is ever connected.
const ULONG kLinkChecks = 1000000;
const ULONG kAddressWait = 2000;
// Big-endian, as SetRenewTime reads it: 0x01 * 256 + 0x2C = 256 + 44 = 300.
const uint8_t kFallbackRenewal[4] = {0, 0, 0x01, 0x2C};  // 300 s

void WriteSystemFile()
{
    CSystemFile system;
    system.ToFile(nullptr, 0);
}

long LocalTime() { return long(g_Peripheral.m_Clock.GetLocalTime(false)); }

}  // namespace

VOID CR7Enet::dhcp_init_thread(ULONG_PTR self)
{
    CR7Enet* e = reinterpret_cast<CR7Enet*>(self);
    ULONG status = 0;
    ULONG check = 0;
    for (; check < kLinkChecks; ++check) {
        if (nx_ip_status_check(&e->m_Ip, NX_IP_LINK_ENABLED, &status, 10) == NX_SUCCESS)
            break;
    }
    // The counter reaches the limit only when no check succeeded. That is reported and the set-up
    // goes on regardless.
    if (check == kLinkChecks)
        mon_printf("not enabled\n\r");
    e->m_bDhcpFailed = 0;
    e->m_bAddressAssigned = 0;
    UINT s = nx_dhcp_create(&e->m_Dhcp, &e->m_Ip, e->m_szHostName);
    if (s != NX_SUCCESS)
        e->Log(13, "Create Error-%d", int(s));
    // Registered before RenewDHCP starts the client, so that the first change to the bound state
    // is reported too.
    nx_dhcp_state_change_notify(&e->m_Dhcp, thread_f_ul_callback);
    e->RenewDHCP(true);
    e->StartDnsServices();
    e->StartDHCPRenewEvent();
    WriteSystemFile();
    e->m_bDhcpDone = 1;
    for (;;) {
        // The thread parks here, and each resume from thread_f_ul_callback writes the system file
        // once more. The loop keeps the thread from ending, since a finished thread could not be
        // resumed.
        tx_thread_suspend(&e->m_Thread0);
        WriteSystemFile();
    }
}

// NetX passes only the DHCP instance and the new state, so the interface is reached through the
// global g_Enet.
VOID CR7Enet::thread_f_ul_callback(NX_DHCP*, UCHAR state)
{
    if (state == NX_DHCP_STATE_BOUND)
        tx_thread_resume(&g_Enet.m_Thread0);
}

int CR7Enet::RenewDHCP(bool start)
{
    UINT status = start ? nx_dhcp_start(&m_Dhcp) : nx_dhcp_force_renew(&m_Dhcp);
    // A forced renewal that answers NX_INVALID_PACKET still counts as accepted. The address check
    // below then decides.
    bool ok = status == NX_SUCCESS || (!start && status == NX_INVALID_PACKET);
    if (!ok) {
        mon_printf(start ? "DHCP Start Error - %d\n" : "DHCP Renew Error - %d\n", int(status));
    } else {
        ULONG actual = 0;
        status = nx_ip_status_check(&m_Ip, NX_IP_ADDRESS_RESOLVED, &actual, kAddressWait);
        if (status != NX_SUCCESS) {
            mon_printf("address failed-%d\n", int(status));
            ok = false;
        }
    }
    if (!ok) {
        mon_printf("failed to resolve address\n");
        m_bDhcpFailed = 1;
        return 0;
    }
    bool options = true;
    // A configured first server takes precedence, so the lease's DNS option is fetched only when
    // its first byte is zero.
    if (m_DnsServer1[0] == 0) {
        UINT got = NX_NOT_SUCCESSFUL;
        for (int attempt = 0; attempt < 50; ++attempt) {
            // The size is set again for each attempt because the call overwrites it. Fifty
            // attempts with a sleep of 50 ticks add up to about 2500 ticks.
            UINT size = sizeof m_DhcpDnsServers;
            memset(m_DhcpDnsServers, 0, sizeof m_DhcpDnsServers);
            got = nx_dhcp_user_option_retrieve(&m_Dhcp, 6, m_DhcpDnsServers, &size);
            if (got == NX_SUCCESS)
                break;
            tx_thread_sleep(50);
        }
        if (got != NX_SUCCESS) {
            mon_printf("Failed to retrieve DNS address from dhcp response-%d\n", int(got));
            options = false;
        }
    }
    uint8_t renewal[4] = {0, 0, 0, 0};
    UINT size = sizeof renewal;
    status = nx_dhcp_user_option_retrieve(&m_Dhcp, 58, renewal, &size);
    // SetRenewTime reads exactly four bytes, so an option of another length is refused.
    if (status != NX_SUCCESS || size != 4) {
        mon_printf("failed to retrieve renewal time-%d\n", int(status));
        options = false;
    }
    if (!options) {
        mon_printf("failed to retrieve options\n");
        SetRenewTime(kFallbackRenewal);
        return 0;
    }
    SetRenewTime(renewal);
    m_bDhcpFailed = 0;
    m_bAddressAssigned = 1;
    return 1;
}

void CR7Enet::SetRenewTime(const uint8_t* value)
{
    // The first byte is the highest: {0, 0, 0x0E, 0x10} gives 14 * 256 + 16 = 3600 seconds. A zero
    // time would fall due at once, hence the 60 seconds below.
    const uint32_t seconds = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
    if (seconds == 0) {
        m_bDhcpFailed = 1;
        m_nRenewTime = int32_t(LocalTime() + 60);
        return;
    }
    m_nRenewTime = int32_t(LocalTime() + long(seconds));
}

void CR7Enet::StartDHCPRenewEvent()
{
    struct tm now;
    memset(&now, 0, sizeof now);
    g_Peripheral.m_Clock.GetLocalTime(&now, false);
    // tm_year counts from 1900. A clock before 2002 has not been set, so a renewal time computed
    // from it would mean nothing and is cleared.
    if (now.tm_year + 1900 < 2002) {
        mon_printf("need to set time\n");
        m_nRenewTime = 0;
        return;
    }
    if (!m_bDhcpFailed)
        return;
    // After a failure the client is stopped before another address is put in place. A configured
    // address is used if there is one, otherwise the AutoIP thread is woken, and the next renewal
    // time is 300 seconds away.
    nx_dhcp_stop(&m_Dhcp);
    m_nRenewTime = int32_t(LocalTime() + 300);
    if (m_nIPAddress != 0)
        nx_ip_address_set(&m_Ip, m_nIPAddress, m_nNetMask);
    else
        tx_thread_resume(&m_Thread2);
}

void CR7Enet::ReleaseDHCP()
{
    UINT status = nx_dhcp_stop(&m_Dhcp);
    if (status != NX_SUCCESS) {
        m_bDhcpFailed = 1;
        Log(13, "DHCP Stop Error-%d", int(status));
    }
    // Only the address is cleared and the mask is kept. Going from an address to zero makes
    // ip_address_changed start AutoIP.
    nx_ip_address_set(&m_Ip, 0, m_Ip.nx_ip_network_mask);
}

void CR7Enet::DHCPRefresh()
{
    // A failed client is stopped first, so that RenewDHCP can start it afresh. A working one keeps
    // its lease and is only asked to renew.
    if (m_bDhcpFailed)
        ReleaseDHCP();
    RenewDHCP(m_bDhcpFailed != 0);
    StartDHCPRenewEvent();
    StartDnsServices();
}

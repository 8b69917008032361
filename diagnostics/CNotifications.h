// The diagnostics object g_DiagDB: diagnostic values and display-health
// notifications.
#ifndef DIAGNOSTICS_CNOTIFICATIONS_H
#define DIAGNOSTICS_CNOTIFICATIONS_H

#include "diagnostics/CHandlesDiagnosticData.h"

class CNotifications : public CHandlesDiagnosticData {
public:
    CNotifications();
    ~CNotifications() override;

    // The debug console's tunnel to the display-driver port is open ("DD"
    // until "quit"); the display-driver diagnostics task idles meanwhile.
    volatile uint8_t m_bTunnelOpen;
};

extern CNotifications g_DiagDB;

#endif

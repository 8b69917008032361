// The diagnostics object g_DiagDB: diagnostic values and display-health
// notifications.
#ifndef DIAGNOSTICS_CNOTIFICATIONS_H
#define DIAGNOSTICS_CNOTIFICATIONS_H

#include "diagnostics/CHandlesDiagnosticData.h"

class CNotifications : public CHandlesDiagnosticData {
public:
    CNotifications();
    ~CNotifications() override;
};

extern CNotifications g_DiagDB;

#endif

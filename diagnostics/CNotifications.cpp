#include "diagnostics/CNotifications.h"

// The display-health evaluator sets the display status itself.
CNotifications::CNotifications() : m_bTunnelOpen(0) { m_bAutomaticEvaluation = 1; }

CNotifications::~CNotifications() {}

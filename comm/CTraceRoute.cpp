#include "comm/CTraceRoute.h"

#include <cstring>

CTraceRoute::CTraceRoute() { memset(&m_Timer, 0, sizeof m_Timer); }

CTraceRoute::~CTraceRoute() {}

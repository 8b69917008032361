// Boot-monitor calls of the system files, the event log, the clock and the
// SD card: the firmware's monitor interface (each call under the monitor lock).
#ifndef SYSTEM_MON_CALLS_H
#define SYSTEM_MON_CALLS_H

#include "common/cpu/mon_calls.h"

#endif

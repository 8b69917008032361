// Shared buffer 1 holds every XML system file while it is read or written.
#ifndef SYSTEM_XMLBUFFERS_H
#define SYSTEM_XMLBUFFERS_H

#include "system/buffs.h"

// Size of buffer 1.
enum : unsigned long { XML_BUFFER1_SIZE = BUFFER1_SIZE };

#endif

// Shared buffer 1 holds every XML system file while it is read or written.
#ifndef SYSTEM_XMLBUFFERS_H
#define SYSTEM_XMLBUFFERS_H

#if __has_include("system/buffs.h")
#include "system/buffs.h"
#else
unsigned char* GetBuffer1();
int PutBuffer1();
#endif

// Size of buffer 1.
enum : unsigned long { XML_BUFFER1_SIZE = 0x800000UL };

#endif

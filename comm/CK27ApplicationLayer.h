// K27 application layer: class-wide settings shared by every K27 stack.
#ifndef COMM_CK27APPLICATIONLAYER_H
#define COMM_CK27APPLICATIONLAYER_H

#include <cstdint>

class CK27ApplicationLayer {
public:
    // File commands use the monitor's flash file system when 1, the SD card when 0.
    static uint8_t m_bUseFlashFileSystem;
    // Available and dead bytes of the file system in use.
    static uint32_t m_nFileSystemAvailableMemory;
    static uint32_t m_nFileSystemDeadMemory;

    // Text into the peripheral hub's real-time data buffer (CRTD::Write):
    // 1 written, 0 when the range leaves the buffer.
    static int WriteToRTDBuffer(unsigned short position, const char* text, unsigned short length, bool both);
};

#endif

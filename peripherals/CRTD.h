// Real-time data buffer: 20000 characters of text that the display shows,
// with a work copy for buffered writes.
#ifndef PERIPHERALS_CRTD_H
#define PERIPHERALS_CRTD_H

#include <cstdint>

enum { RTD_SIZE = 20000 };

class CRTD {
public:
    CRTD();
    virtual ~CRTD();
    CRTD(const CRTD&) = delete;
    CRTD& operator=(const CRTD&) = delete;

    // 0 and nothing written when the text does not fit; both: display and
    // work copy, else the work copy only (marked changed).
    int Write(unsigned short position, const char* text, unsigned short length, bool both);
    int WriteAll(unsigned short position, char fill, unsigned short length, bool both);
    // Pointer into the display copy, null outside it.
    char* Read(unsigned short position);
    char* GetFilePointer() { return m_pDisplay; }
    // Copies the work copy over the display copy when it changed.
    void UpdateRTD();

    char* m_pDisplay;
    char* m_pWork;
    uint8_t m_bChanged;
};

#endif

// One counter of the peripheral hub, driven by the time-table schedule and
// the control protocol; its 13-character text goes to the real-time data
// buffer.
#ifndef PERIPHERALS_CCOUNTER_H
#define PERIPHERALS_CCOUNTER_H

#include <cstdint>

enum {
    COUNTER_SIGNED = 0x01,
    COUNTER_TO_RTD = 0x04,
    COUNTER_ZERO_FILL = 0x08,
    COUNTER_NUMBER = 0x10,
    COUNTER_LEFT = 0x20,
    COUNTER_TEXT_LENGTH = 13,
};

class CCounter {
public:
    CCounter()
        : m_bRunning(0), m_bFinished(0), m_nValue(0), m_nStart(0), m_nEnd(0), m_nStep(0), m_nActivationTime(0),
          m_nSpare(0), m_nOptions(0), m_nPosition(0)
    {
    }
    virtual ~CCounter() {}

    int Set(int step, int start, int end, unsigned char options, unsigned short position)
    {
        m_nStep = step;
        m_nStart = start;
        m_nEnd = end;
        m_nOptions = options;
        m_nPosition = position;
        m_nValue = start;
        m_bFinished = 0;
        return 1;
    }
    void Start(bool restart)
    {
        if (restart) {
            m_nValue = m_nStart;
            m_bFinished = 0;
        }
        m_bRunning = 1;
    }
    // Local standard seconds from which the counter runs (0: from the next Init).
    void SetActivationTime(unsigned long seconds) { m_nActivationTime = static_cast<uint32_t>(seconds); }
    // Catch-up to where the counter would be, counting once a second since
    // its activation time (now: local standard seconds).
    int Init();
    int Init(unsigned long now);
    // One increment by the step; 1 when it was running, not finished and at
    // its start value on entry.
    int Increment();
    // The 13-character text (no terminator) into text; false when the
    // duration cannot be converted.
    bool FormatText(char* text) const;
    int ToRTDBuffer();

    uint8_t m_bRunning;
    uint8_t m_bFinished;
    int32_t m_nValue;
    int32_t m_nStart;
    int32_t m_nEnd;
    int32_t m_nStep;
    uint32_t m_nActivationTime;
    uint8_t m_nSpare;
    uint8_t m_nOptions;
    uint16_t m_nPosition;
};

#endif

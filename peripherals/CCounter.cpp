/*
 * Runs a counter from its start to its end value and renders it as fixed-width text. Init works
 * out in one calculation where the counter should stand after the elapsed seconds, while Increment
 * moves it on by one step and may send the text to the real-time data buffer. Both work on the
 * values that Set stored, and both end by holding m_nValue at m_nEnd with m_bFinished set.
 */
#include "peripherals/CCounter.h"

#include <cstdio>
#include <cstring>

#include "comm/CK27ApplicationLayer.h"
#include "peripherals/CPeripheral.h"

int CCounter::Init() { return Init(g_Peripheral.m_Clock.GetLocalTime(false)); }

int CCounter::Init(unsigned long now)
{
    // Without an activation time this call just records one and returns 1; a later call has a span
    // to catch up on.
    if (m_nActivationTime == 0) {
        m_nActivationTime = static_cast<uint32_t>(now);
        return 1;
    }
    if (now <= m_nActivationTime)
        return 0;
    // 64-bit throughout: no step or span overflows.
    const int64_t delta = static_cast<int64_t>(m_nStep) * static_cast<int64_t>(now - m_nActivationTime);
    const bool isSigned = (m_nOptions & COUNTER_SIGNED) != 0;
    bool past;
    if (isSigned) {
        // Counting down from 10 to 0 by 1, 11 seconds give 11 > 10 and finish the counter. Exactly
        // 10 seconds put the value on 0 without the finished flag, which the next Increment sets
        // if the counter is running.
        const int64_t span = static_cast<int64_t>(m_nEnd) - m_nStart;
        past = m_nStart > m_nEnd ? (delta < 0 ? -delta : delta) > -span : delta > span;
    } else {
        // Unsigned counters keep their limits as bit patterns in signed fields; the cast keeps
        // values from 0x80000000 up in the right order.
        const uint32_t start = static_cast<uint32_t>(m_nStart), end = static_cast<uint32_t>(m_nEnd);
        if (start > end) {
            const uint64_t magnitude = static_cast<uint64_t>(delta < 0 ? -delta : delta);
            past = magnitude > static_cast<uint64_t>(start - end);
        } else {
            past = delta > static_cast<int64_t>(end - start);
        }
    }
    if (past) {
        m_nValue = m_nEnd;
        m_bFinished = 1;
    } else {
        m_nValue = static_cast<int32_t>(static_cast<int64_t>(m_nStart) + delta);
    }
    return 0;
}

int CCounter::Increment()
{
    // Taken before the loop, which moves the value off its start.
    const int result = m_bRunning && !m_bFinished && m_nValue == m_nStart ? 1 : 0;
    if (m_bRunning && !m_bFinished && m_nStep != 0) {
        // Moving by single units stops exactly on the end even when the step does not divide the
        // range: 0 to 10 by 3 gives 3, 6, 9, 10. The 64-bit count lets the most negative step be
        // negated.
        const int64_t count = m_nStep < 0 ? -static_cast<int64_t>(m_nStep) : m_nStep;
        const int direction = m_nStep < 0 ? -1 : 1;
        for (int64_t i = 0; i < count; ++i) {
            if (m_nValue == m_nEnd) {
                m_bFinished = 1;
                break;
            }
            m_nValue += direction;
        }
    }
    if (m_nOptions & COUNTER_TO_RTD)
        ToRTDBuffer();
    return result;
}

bool CCounter::FormatText(char* text) const
{
    char sign = '+';
    int64_t magnitude = m_nValue;
    if ((m_nOptions & COUNTER_SIGNED) && m_nValue < 0) {
        sign = '-';
        magnitude = -magnitude;
    }
    char work[40];
    if (!(m_nOptions & COUNTER_NUMBER)) {
        // Duration: days, then the rest as hours, minutes and seconds.
        const uint64_t value = static_cast<uint64_t>(magnitude) & 0xFFFFFFFFu;
        // 90061 seconds become "+001 01:01.01", which is exactly 13 characters.
        const uint64_t days = value / 86400, rest = value % 86400;
        snprintf(work, sizeof work, "%c%03u %02u:%02u.%02u", sign, static_cast<unsigned>(days),
                 static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                 static_cast<unsigned>(rest % 60));
        memcpy(text, work, COUNTER_TEXT_LENGTH);
        return true;
    }
    char number[24];
    snprintf(number, sizeof number, "%lld", static_cast<long long>(magnitude));
    size_t length = strlen(number);
    if (length > COUNTER_TEXT_LENGTH - 1)
        length = COUNTER_TEXT_LENGTH - 1;
    if (m_nOptions & COUNTER_LEFT) {
        memset(text, ' ', COUNTER_TEXT_LENGTH);
        text[0] = sign;
        memcpy(text + 1, number, length);
    } else {
        memset(text, (m_nOptions & COUNTER_ZERO_FILL) ? '0' : ' ', COUNTER_TEXT_LENGTH);
        // At most 12 digits are copied, so column 0 stays free for the sign: 42 with zero fill
        // gives "+000000000042".
        memcpy(text + COUNTER_TEXT_LENGTH - length, number, length);
        text[0] = sign;
    }
    return true;
}

int CCounter::ToRTDBuffer()
{
    char text[COUNTER_TEXT_LENGTH];
    if (!FormatText(text))
        return 0;
    return CK27ApplicationLayer::WriteToRTDBuffer(m_nPosition, text, COUNTER_TEXT_LENGTH, true);
}

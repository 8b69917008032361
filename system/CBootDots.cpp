/*
 * Prints progress dots on the monitor console and remembers whether their line is still open.
 */
#include "system/CBootDots.h"

#include "common/cpu/mon_calls.h"

CBootDots g_BootDots;

void CBootDots::Dot()
{
    mon_putchar('.');
    m_bOpen = true;
}

void CBootDots::Break()
{
    if (m_bOpen)
        mon_printf("\r\n");
    m_bOpen = false;
}

void CBootDots::End()
{
    mon_printf("\r\n");
    m_bOpen = false;
}

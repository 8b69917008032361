// Trace output of the display engine: ip_printf, only while bit 0x10 of the
// web client manager's debug mask is set.
#ifndef DISPLAY_DISPLAYTRACE_H
#define DISPLAY_DISPLAYTRACE_H

void DisplayTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif

// Texts for the serial debug console: formatted (at most 399 characters) and
// handed to g_IsrHooks.monitorConsoleWrite; dropped while that console has no
// writer.
#ifndef COMM_SERIAL_CONSOLE_H
#define COMM_SERIAL_CONSOLE_H

void serial_console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif

/*
 * Formats a message on the caller's stack and passes it to the installed writer hook.
 */
#include "comm/serial_console.h"

#include <cstdarg>
#include <cstdio>

#include "common/cpu/interrupts.h"

void serial_console_printf(const char* format, ...) {
  // Read once, so the pointer tested is the one called.
  void (*write)(const char*) = g_IsrHooks.monitorConsoleWrite;
  if (!write || !format) return;
  char text[400];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n >= 0) write(text);
}

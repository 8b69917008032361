/*
 * Formats trace text and prints it while the debug mask is above 15, cutting it to 399 characters.
 */
#include "display/DisplayTrace.h"

#include <cstdarg>
#include <cstdio>

#include "comm/ip_printf.h"
#include "services/CWebClientManager.h"

void DisplayTrace(const char* format, ...) {
  if (g_WebClientManager.m_nWebDebugMask <= 15) return;
  char text[400];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed as an argument, so percent signs in the text are not formatted again.
  ip_printf("%s", text);
}

// Takes the place of mon_printf (the programs link with
// -Wl,--wrap=mon_printf).
#include "tests/system/MonConsoleCapture.h"

#include <cstdarg>
#include <cstdio>

std::string& MonConsoleText()
{
    static std::string text;
    return text;
}

extern "C" int __wrap_mon_printf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    MonConsoleText() += text;
    return n;
}

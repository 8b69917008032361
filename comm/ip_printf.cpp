#include "comm/ip_printf.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<IpPrintfSender> s_sender{nullptr};
}

void ip_printf_set_sender(IpPrintfSender sender)
{
    s_sender.store(sender);
}

int ip_printf(const char* format, ...)
{
    IpPrintfSender sender = s_sender.load();
    if (!sender || !format)
        return 0;
    // Each call formats into its own buffer: callers on several threads never
    // garble each other's text.
    char text[IP_PRINTF_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    sender(reinterpret_cast<const unsigned char*>(text), strlen(text));
    return 0;
}

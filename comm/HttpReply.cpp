/*
 * Picks the status digit and body text out of a reply by explicit length; http_body_start supplies
 * the bodyStart that http_reply_text takes.
 */
#include "comm/HttpReply.h"

unsigned long http_body_start(const uint8_t* data, unsigned long length)
{
    unsigned long i = 0;
    // Keeps data[i + 3] in bounds: with 10 bytes, 6 is the last position tried.
    while (i < length && data[i] != 0 && length - i >= 4) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
            return i + 4;
        ++i;
    }
    return i;
}

char http_status_class(const uint8_t* data, unsigned long length)
{
    return length > 9 ? static_cast<char>(data[9]) : 0;
}

void http_reply_text(const uint8_t* data, unsigned long length, unsigned long bodyStart, char* text)
{
    int n = 0;
    for (unsigned long i = bodyStart; n < 5 && i < length && data[i] != 0; ++i)
        text[n++] = static_cast<char>(data[i]);
    for (; n < 5; ++n)
        text[n] = 0;
}

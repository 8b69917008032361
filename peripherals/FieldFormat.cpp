/*
 * Copies a format into a buffer character by character and lets the caller's callback write each
 * conversion in place.
 */
#include "peripherals/FieldFormat.h"

int ExpandField(const char* format, char* buffer, int size,
                const std::function<int(char letter, char* out, int room)>& convert)
{
    if (!buffer || size <= 0)
        return 0;
    int n = 0;
    // One byte is kept back for the terminator, so a size of 1 gives an empty text.
    const int room = size - 1;
    for (const char* p = format ? format : ""; *p && n < room; ++p) {
        if (*p != '%') {
            buffer[n++] = *p;
            continue;
        }
        if (p[1] == '\0') {
            buffer[n++] = '%';
            break;
        }
        ++p;
        if (*p == '%') {
            buffer[n++] = '%';
            continue;
        }
        const int written = convert(*p, buffer + n, room - n);
        if (written > 0)
            n += written;
    }
    buffer[n] = '\0';
    return n;
}

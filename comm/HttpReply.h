// What the small HTTP client reads from the first packet of a reply.
#ifndef COMM_HTTPREPLY_H
#define COMM_HTTPREPLY_H

#include <cstdint>

// Where the body starts: 4 past the first CR LF CR LF, scanning from the
// first character while it is not NUL and at least four characters remain;
// without one, where the scan stopped.  Never beyond length.
unsigned long http_body_start(const uint8_t* data, unsigned long length);

// The status class: the digit at position 9 (after "HTTP/1.x "), or 0 when
// the reply is shorter.
char http_status_class(const uint8_t* data, unsigned long length);

// The first five characters of the body into text (5 bytes): up to a NUL or
// the end of the data, the rest filled with NUL.
void http_reply_text(const uint8_t* data, unsigned long length, unsigned long bodyStart, char* text);

#endif

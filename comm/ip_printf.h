// Formatted trace output to the TCP debug console (never the serial one).
//
// The text is formatted into a 400-byte buffer of the call's own (terminator
// included; longer text is cut at 399 characters) and sent, length by the
// terminator, to the debug console's sender, which sends under the console
// lock.  Until a TCP console connection has delivered data the text is
// dropped.  There is no filtering here: callers test their own debug masks
// before printing.  Safe from any thread.
#ifndef COMM_IP_PRINTF_H
#define COMM_IP_PRINTF_H

enum { IP_PRINTF_BUFFER_SIZE = 400 };

// Always 0.
int ip_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the text goes: the TCP console installs its sender when a console
// connection has delivered its first data; null (the start) drops the text.
typedef void (*IpPrintfSender)(const unsigned char* data, unsigned long length);
void ip_printf_set_sender(IpPrintfSender sender);

#endif

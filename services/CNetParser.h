// Text operations of the diagnostics client: the host of a service URL,
// whether a host needs a name look-up, and the poll period of a reply header.
#ifndef SERVICES_CNETPARSER_H
#define SERVICES_CNETPARSER_H

class CNetParser {
public:
    // The host of url (after "://" when there is one, up to the first ":",
    // else the first "/", else the end) into out; 0 when size is not positive
    // or the host does not fit size - 1 characters.
    static int HttpAddressInURI(const char* url, char* out, int size);
    // 1 when text holds a character other than a decimal digit or ".".
    static int UseDNS(const char* text);
    // The decimal after the first case-sensitive "PollInterval:" of text, or
    // defaultPeriod when there is none or it is 0.
    static int PollInterval(const char* text, int defaultPeriod);
    // 1 when pattern's characters 1 to count - 1 follow text at *position
    // (which then moves past them), 0 at the first difference.
    // The decimal number (as atoi reads it: blanks, sign, digits) at text[at],
    // reading no further than end; values past 32 bits are held at the limit.
    static int DecimalAt(const char* text, unsigned int at, unsigned int end);
    static int Compare(const char* text, int* position, const char* pattern, int count);
};

#endif

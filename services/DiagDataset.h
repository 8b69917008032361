// Texts of the diagnostics upload: the record of one uploaded value and the
// configuration dataset that the first poll carries.
#ifndef SERVICES_DIAGDATASET_H
#define SERVICES_DIAGDATASET_H

#include <cstddef>
#include <cstdint>

// Width codes: how a value is delivered by the diagnostic values and how
// its record writes it.
enum {
    DIAG_WIDTH_U64 = 8,   // 8 bytes, most significant first: decimal text
    DIAG_WIDTH_U8 = 9,
    DIAG_WIDTH_U16 = 10,
    DIAG_WIDTH_U32 = 12,
    DIAG_WIDTH_FLOAT = 16,  // IEEE single precision: six decimals
    DIAG_WIDTH_TEXT = 32,   // zero-terminated text
    DIAG_WIDTH_U32_ALT = 48,  // a 32-bit value, written unsigned
    DIAG_WIDTH_S8 = 49,
    DIAG_WIDTH_S16 = 50,
    DIAG_WIDTH_S32 = 51,
};

// Size of the buffer a value record is formed in.
enum { DIAG_RECORD_SIZE = 320 };

// Writes "<CLID val=.. cv=.. rc=../>\r\n" for one delivered value into out
// (size bytes, zero-terminated) and returns its length; 0, with out empty,
// for a width code that has no record.  The value is read in the
// controller's big-endian order from at most valueSize bytes.  A text value
// is escaped for its attribute and cut, at a whole character, so that the
// record always fits the buffer whole.
size_t DiagValueRecord(char* out, size_t size, uint32_t commandId, uint8_t width, const unsigned char* value,
                       size_t valueSize, uint8_t rc);

// The configuration as the service may see it: every "SCRTY" element left
// out (an element written as one empty-element tag up to its "/>", any other
// up to its own "</SCRTY>", or to the end when that never comes; a "<SCRTY"
// starting in the last 10 bytes is not looked for) and the "pswrd" value of
// a "DYNDNS" element emptied.  Writes into out (size bytes) and returns 1,
// with the length in *written; 0 when it does not fit.
int DiagConfigWithoutSecrets(const unsigned char* config, size_t length, char* out, size_t size, size_t* written);

// The configuration dataset of a poll: "<PollRequestDataset>", the
// configuration without its secrets and the components line (one of the
// display line's own drivers: helvoxLine).  Zero-terminated in out; returns
// its length, 0 (out empty) when it does not fit size - 1 bytes.
size_t DiagConfigDataset(const unsigned char* config, size_t length, bool helvoxLine, char* out, size_t size);

#endif

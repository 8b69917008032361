/*
 * Reads Intel HEX text from a file in memory, one record per call, into m_Record. The caller keeps
 * the position, which moves past the line whether the record was good or bad, so a loop over a
 * file can carry on after an error. The byte and word helpers interpret whatever record was read
 * last, and the file checksum is built on the same calls.
 */
#include "common/DisplayDriver/CIntelHexParser.h"

#include <cstring>

#include "common/cpu/mon_calls.h"
#include "monlib.h"

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One byte from two hex digits at data[at]; false when out of the file or
// not hex.
bool hex_byte(const uint8_t* data, uint32_t size, uint32_t at, uint8_t& out)
{
    // Testing at > size first keeps the unsigned subtraction from wrapping.
    if (at > size || size - at < 2)
        return false;
    int hi = hex_digit(static_cast<char>(data[at]));
    int lo = hex_digit(static_cast<char>(data[at + 1]));
    if (hi < 0 || lo < 0)
        return false;
    out = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

// Position after the end of the line that holds `at` (at least one on).
uint32_t skip_line(const uint8_t* data, uint32_t size, uint32_t at)
{
    // Starting one past `at` guarantees progress, which the loop in CalcFileIntChecksum relies on
    // to end. The second loop also swallows blank lines.
    uint32_t p = at + 1;
    while (p < size && data[p] != '\r' && data[p] != '\n')
        ++p;
    while (p < size && (data[p] == '\r' || data[p] == '\n'))
        ++p;
    return p > size ? size : p;
}

// For these types the count is in units of m_nRecordByteSize, for others in bytes: with unit size
// 3, a type 0 count of 16 means 48 bytes, a type 4 count of 2 means 2.
bool counts_units(uint8_t type) { return type == 0 || type == 1 || type == 5 || type == 7; }

}  // namespace

CIntelHexParser::CIntelHexParser() : m_Record(), m_nRecordByteSize(1), m_nByteSum(0) {}

CIntelHexParser::~CIntelHexParser() {}

uint32_t CIntelHexParser::DataBytes() const
{
    return static_cast<uint32_t>(m_Record.count) * (counts_units(m_Record.type) ? m_nRecordByteSize : 1);
}

uint32_t CIntelHexParser::WordCount() const
{
    uint32_t unit = m_nRecordByteSize == 3 ? 3 : 2;
    // Rounds up, so 3 bytes in two-byte words count as 2 words.
    return (DataBytes() + unit - 1) / unit;
}

uint32_t CIntelHexParser::Word(uint32_t index) const
{
    const uint8_t* d = m_Record.data;
    if (m_nRecordByteSize == 3) {
        uint32_t at = index * 3;
        if (at + 3 > HEX_RECORD::kMaxData)
            return 0;
        return static_cast<uint32_t>(d[at]) << 16 | static_cast<uint32_t>(d[at + 1]) << 8 | d[at + 2];
    }
    uint32_t at = index * 2;
    if (at + 2 > HEX_RECORD::kMaxData)
        return 0;
    // High byte first: 0x12, 0x34 gives 0x1234.
    return static_cast<uint32_t>(d[at]) << 8 | d[at + 1];
}

int CIntelHexParser::ReturnHexRecord(const tfshdr* file, uint32_t& position)
{
    if (!file)
        return 1;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file) + file->hdrsize;
    const uint32_t size = file->filsize;
    if (position >= size)
        return 1;
    const uint32_t start = position;
    if (data[start] != ':') {
        mon_printf(" : not present\n\r");
        position = skip_line(data, size, start);
        return 1;
    }
    uint8_t head[5];
    for (uint32_t i = 0; i < 5; ++i) {
        // The fifth byte is the checksum or the first data byte. It is read here only to prove the
        // line is long enough, and is read again from start + 9.
        if (!hex_byte(data, size, start + 1 + 2 * i, head[i])) {
            position = skip_line(data, size, start);
            return 1;
        }
    }
    // The record is filled in as parsing goes on, so after a failure it can hold a mix of old and
    // new fields.
    m_Record.count = head[0];
    m_Record.address = static_cast<uint16_t>(head[1] << 8 | head[2]);
    m_Record.type = head[3];
    uint32_t bytes = DataBytes();
    // The data digits start where the checksum would be without data.
    uint32_t at = start + 9;
    uint8_t sum = static_cast<uint8_t>(head[0] + head[1] + head[2] + head[3]);
    // Must come before the copy loop, as the count comes from the file and data holds only
    // kMaxData bytes.
    if (bytes > HEX_RECORD::kMaxData) {
        position = skip_line(data, size, start);
        return 1;
    }
    for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t b;
        if (!hex_byte(data, size, at + 2 * i, b)) {
            position = skip_line(data, size, start);
            return 1;
        }
        m_Record.data[i] = b;
        sum = static_cast<uint8_t>(sum + b);
    }
    at += 2 * bytes;
    uint8_t checksum;
    if (!hex_byte(data, size, at, checksum)) {
        position = skip_line(data, size, start);
        return 1;
    }
    m_Record.checksum = checksum;
    at += 2;
    m_nByteSum = sum;
    // Two's complement of the byte sum: ":00000001FF" sums to 0x01, giving 0xFF. A sum of 0 wraps
    // to 0.
    const uint8_t calc = static_cast<uint8_t>(0x100 - sum);
    if (calc != checksum) {
        mon_printf("Record Checksum Exp: %02x Calc: %02x\n\r", checksum, calc);
        position = skip_line(data, size, start);
        return 1;
    }
    // CR is required even after the last record; the LF behind it is optional.
    if (at >= size || data[at] != '\r') {
        mon_printf("No new line at end of record\n\r");
        mon_printf("Length: %x Addr: %x Type: %x\n\r", m_Record.count, m_Record.address, m_Record.type);
        position = skip_line(data, size, start);
        return 1;
    }
    ++at;
    if (at < size && data[at] == '\n')
        ++at;
    position = at;
    return 0;
}

uint32_t CIntelHexParser::CalcFileIntChecksum(const tfshdr* file, uint8_t type)
{
    if (!file)
        return 0;
    HEX_RECORD saved = m_Record;
    uint32_t sum = 0;
    uint32_t position = 0;
    while (position < file->filsize) {
        memset(m_Record.data, 0xFF, sizeof m_Record.data);
        // Bad lines and other types are skipped without an error, as the position has already
        // moved on.
        if (ReturnHexRecord(file, position) != 0 || m_Record.type != type)
            continue;
        const uint32_t n = WordCount();
        for (uint32_t i = 0; i < n; ++i)
            sum += Word(i);
    }
    m_Record = saved;
    // Negated so that adding the words to the result gives 0: words 1 and 2 return 0xFFFFFFFD.
    return 0u - sum;
}

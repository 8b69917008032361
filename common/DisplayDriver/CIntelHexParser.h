// Reader of Intel HEX records in a flash file mapped in memory (the monitor's
// file header, then the file data).  The record byte size says how many
// bytes one count unit of records of types 0, 1, 5 and 7 stands for (1 for
// plain Intel HEX, 3 for the module-link translation table); other types
// always count bytes.
#ifndef DISPLAYDRIVER_CINTELHEXPARSER_H
#define DISPLAYDRIVER_CINTELHEXPARSER_H

#include <cstdint>

struct tfshdr;

struct HEX_RECORD {
    enum { kMaxData = 768 };
    uint8_t count;
    uint16_t address;
    uint8_t type;
    uint8_t data[kMaxData];
    uint8_t checksum;
};

class CIntelHexParser {
public:
    CIntelHexParser();
    virtual ~CIntelHexParser();

    // Reads the record at `position` of the file into m_Record and moves the
    // position past it (never past the file's end); 0 good, 1 bad (with a
    // console message).
    int ReturnHexRecord(const tfshdr* file, uint32_t& position);
    // Negated sum of every word of every good record of `type`: 24-bit
    // big-endian words for record byte size 3, 16-bit ones for size 1.
    uint32_t CalcFileIntChecksum(const tfshdr* file, uint8_t type);
    void SetRecordByteSize(uint8_t size) { m_nRecordByteSize = size; }
    uint8_t GetRecordByteSize() const { return m_nRecordByteSize; }
    // Data bytes of the current record (count x unit).
    uint32_t DataBytes() const;
    // Words of the current record (24-bit or 16-bit big-endian by the record
    // byte size).
    uint32_t Word(uint32_t index) const;
    uint32_t WordCount() const;

    HEX_RECORD m_Record;
    uint8_t m_nRecordByteSize;
    uint32_t m_nByteSum;
};

#endif

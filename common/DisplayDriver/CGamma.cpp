/*
 * Fills the link logic's gamma table from a computed power curve or from the data records of an
 * Intel HEX file. Either way 0x0A goes to the control register first, the values then go one by
 * one into a single data register, and 0x12 follows the last of them. No index accompanies a
 * value, so the order of the writes must be kept.
 */
#include "common/DisplayDriver/CGamma.h"

#include <cmath>
#include <cstring>

#include "board.h"
#include "common/DisplayDriver/CDisplayDriver.h"
#include "common/cpu/mon_calls.h"

namespace {
const uint32_t kTableControl = 0xF0500004u;
const uint32_t kGammaData = 0xF050000Cu;
// Intel HEX lines of a gamma file are read up to this many characters.
const uint32_t kMaxLine = 100;

void setup_link_bank()
{
    dcr_write(0x12, 0x06);
    dcr_write(0x13, 0xF051C000u);
    dcr_write(0x12, 0x16);
    dcr_write(0x13, 0x048D5280u);
}
}  // namespace

CGamma::CGamma() : m_pDriver(nullptr) {}

CGamma::~CGamma() {}

uint32_t CGamma::Entry(unsigned i, float gamma)
{
    const float ratio = static_cast<float>(i) / 255.0f;
    const double full = pow(2.0, 16.0) - 1.0;
    // Scales to 0..65535 and truncates: with gamma 2.0, entry 128 is (128/255)^2 * 65535 = 16512.
    // Gamma 0 makes each entry 65535, entry 0 included, because pow(0, 0) is 1.
    return static_cast<uint32_t>(pow(static_cast<double>(ratio), static_cast<double>(gamma)) * full);
}

int CGamma::SendGammaTableArray(float gamma, uint8_t debug)
{
    if (debug >= 2)
        mon_printf("Gamma:%.f\n\r", static_cast<double>(gamma));
    // The negated range also refuses NaN, which fails both comparisons.
    if (!(gamma >= 0.0f && gamma <= 4.0f)) {
        if (debug >= 1)
            mon_printf("Invalid Gamma Value\n\r");
        return 4;
    }
    uint32_t table[256];
    for (unsigned i = 0; i < 256; ++i) {
        table[i] = Entry(i, gamma);
        if (debug >= 3)
            mon_printf("C[%d]:%08x\n\r", i, table[i]);
    }
    // The table is already computed, so the mutex is held for the register writes only.
    if (m_pDriver)
        m_pDriver->Lock();
    reg_write32(kTableControl, 0x0A);
    for (unsigned i = 0; i < 256; ++i)
        reg_write32(kGammaData, table[i]);
    reg_write32(kTableControl, 0x12);
    if (m_pDriver)
        m_pDriver->Unlock();
    return 0;
}

int CGamma::SendGammaTableFile(const char* name, uint8_t debug)
{
    setup_link_bank();
    reg_write32(kTableControl, 0x0A);
    const tfshdr* file = name ? mon_tfsstat(name) : nullptr;
    if (!file) {
        if (debug >= 1)
            mon_printf("Unable To Find File\n\r");
        return 1;
    }
    if (debug >= 2)
        mon_printf("Opened:%s\t\tFile Size:%d\n\r", name, static_cast<int>(file->filsize));
    m_Parser.SetRecordByteSize(1);
    uint32_t position = 0;
    while (position < file->filsize) {
        const uint32_t start = position;
        memset(m_Parser.m_Record.data, 0xFF, sizeof m_Parser.m_Record.data);
        const int bad = m_Parser.ReturnHexRecord(file, position);
        // The limit is 100 characters plus CR and LF: a record of 44 data bytes has 99 characters
        // and passes, one of 45 has 101 and is refused.
        if (bad || position - start > kMaxLine + 2) {
            if (debug >= 1)
                mon_printf("Hex File Checksum Error\n\r");
            return 2;
        }
        const HEX_RECORD& r = m_Parser.m_Record;
        if (debug >= 2)
            mon_printf("Count:%d,Type:%d,Checksum:0x%02x\n\r", r.count, r.type, r.checksum);
        if (r.type == 0) {
            if (debug >= 2)
                mon_printf("Data Record\n\r");
            // Rounds up for an odd count: 3 bytes give 2 values, the second taking its low byte
            // from the 0xFF fill above. The record's address is not used.
            const uint32_t values = (r.count + 1u) / 2u;
            for (uint32_t i = 0; i < values; ++i) {
                const uint32_t v = m_Parser.Word(i);
                if (debug >= 3)
                    mon_printf("[%d]:0x%08x ", static_cast<int>(i), v);
                reg_write32(kGammaData, v);
            }
        } else if (r.type == 1) {
            if (debug >= 2)
                mon_printf("EOF Record\n\r");
            reg_write32(kTableControl, 0x12);
            return 0;
        } else if (r.type == 5) {
            if (debug >= 2)
                mon_printf("Header\n\r");
        } else if (debug >= 2) {
            mon_printf("Unsupported Record\n\r");
        }
    }
    if (debug >= 1)
        mon_printf("No EOF\n\r");
    reg_write32(kTableControl, 0x12);
    return 3;
}

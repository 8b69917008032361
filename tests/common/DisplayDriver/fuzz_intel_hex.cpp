// Intel HEX records from outside (translation tables, gamma files, node
// images): every record of any input is read within the file, at both
// record byte sizes, and the checksum walks end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/DisplayDriver/CIntelHexParser.h"
#include "monlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t header = (sizeof(tfshdr) + 7) & ~static_cast<size_t>(7);
    std::vector<uint8_t> file(header + size);
    tfshdr h;
    memset(&h, 0, sizeof h);
    h.hdrsize = static_cast<uint16_t>(header);
    h.filsize = static_cast<uint32_t>(size);
    h.rawsize = h.filsize;
    memcpy(file.data(), &h, sizeof h);
    if (size)
        memcpy(file.data() + header, data, size);
    const tfshdr* f = reinterpret_cast<const tfshdr*>(file.data());
    for (uint8_t unit : {1, 3}) {
        CIntelHexParser parser;
        parser.SetRecordByteSize(unit);
        uint32_t position = 0;
        while (position < f->filsize) {
            const uint32_t before = position;
            if (parser.ReturnHexRecord(f, position) == 0) {
                for (uint32_t i = 0; i < parser.WordCount(); ++i)
                    (void)parser.Word(i);
            }
            if (position <= before)
                __builtin_trap();  // the walk must always move on
        }
        (void)parser.CalcFileIntChecksum(f, 0);
        (void)parser.CalcFileIntChecksum(f, 7);
    }
    return 0;
}

// Fuzz target: any bytes as "ErrorLog.xml" read at start-up.  What was read
// must be written again as a body that reads back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "services/CZ9PlayerErrorLog.h"
#include "tests/system/SystemTestEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunInKernel([&] {
        std::unique_ptr<CZ9PlayerErrorLog> log(new CZ9PlayerErrorLog);
        int error = 0;
        log->ParseText(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size), &error);
        std::vector<unsigned char> body(CZ9PlayerErrorLog::kAreaSize, 0);
        const unsigned long length = log->ToBuffer(body.data());
        if (length >= CZ9PlayerErrorLog::kAreaSize)
            abort();
        std::unique_ptr<CZ9PlayerErrorLog> again(new CZ9PlayerErrorLog);
        if (!again->ParseText(reinterpret_cast<const char*>(body.data()), length, &error))
            abort();
        // Every record the body carried comes back as it was.
        for (int i = 0; i < again->m_nRecords; ++i) {
            const ErrorStruct& a = log->m_Records[i];
            const ErrorStruct& b = again->m_Records[i];
            if (a.type != b.type || a.code != b.code || a.count != b.count || strcmp(a.message, b.message) != 0 ||
                strcmp(a.source, b.source) != 0 || strcmp(a.detail, b.detail) != 0)
                abort();
        }
    });
    return 0;
}

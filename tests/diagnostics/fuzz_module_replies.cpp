// Fuzz target: any bytes as the module grid's response words (four bytes
// each, big-endian) that the module-grid diagnostics handle while running;
// every 32 words end a sweep, and every module value is read back.
#include <cstddef>
#include <cstdint>

#include "diagnostics/CDiagnostic_N4100.h"
#include "tests/system/SystemTestEnv.h"

// The first byte picks the primary module ID from 0x60 to 0x6F, so 0x2B gives 0x6B; empty input
// uses 0x60. One to three bytes left over at the end are ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunInKernel([&] {
        // A new object for each input keeps the state left by one input from changing the result
        // of the next.
        CDiagnostic_N4100* d = new CDiagnostic_N4100;
        d->m_nPrimaryModuleId = size ? static_cast<uint8_t>(0x60 + data[0] % 16) : 0x60;
        d->m_nMode = CDiagnostic_N4100::MODE_RUNNING;
        d->m_nReliefNeeded = 1;
        d->m_nDimmingNeeded = 2;
        for (size_t at = 1, n = 0; at + 4 <= size; at += 4, ++n) {
            const uint32_t word = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                                  (uint32_t(data[at + 2]) << 8) | data[at + 3];
            d->ProcessResp(word);
            // n counts from 0, so the sweep ends after words 31, 63 and so on. An input shorter
            // than 129 bytes (the ID byte and 32 words) never gets here.
            if (n % 32 == 31) {
                d->CheckFanControl();
                d->CheckThermalDimming();
                d->UpdateQWDCounters();
                d->CheckInvalidModuleID();
                d->FindLastMod();
                d->DetermineDisplayModuleID();
            }
        }
        // Runs even when no word was handled, so values are also read from an object that got no
        // response. The results are dropped.
        for (unsigned row = 0; row < 9; ++row) {
            for (unsigned column = 0; column < 33; ++column) {
                for (unsigned short item = 0; item <= 40; ++item) {
                    uint32_t value = 0;
                    unsigned char status = 0;
                    d->GetModDataBaseValue(row, column, 4, 2, item, 12, &status,
                                           reinterpret_cast<unsigned char*>(&value));
                }
                d->GetHealthFlags(row, column);
                d->GetModuleDiagnosticRev(row, column);
            }
        }
        delete d;
    });
    return 0;
}

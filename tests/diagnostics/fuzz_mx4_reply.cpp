// Module-link reply records from outside (words as the devices sent them):
// the console print-out and the database take any record without reading
// or writing outside it, whatever its type, code, port, address, stop index
// or payload length.
#include <cstddef>
#include <cstdint>

#include "diagnostics/CCadrune4DiagnosticsAPP.h"
#include "diagnostics/CCadrune4DiagnosticsDBS.h"
#include "tests/diagnostics/MlcImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CCadrune4DiagnosticsAPP* app = new CCadrune4DiagnosticsAPP();
    static CCadrune4DiagnosticsDBS* db = [] {
        // Port 1 is the secondary path of port 0: replies move between them.
        static mlc_test::Image img(2);
        img.Port(0, 3, 1, 0, 4, 2).Port(1, 3, 1, 1);
        CCadrune4DiagnosticsDBS* d = new CCadrune4DiagnosticsDBS();
        d->CreateDatabase(&img.h);
        return d;
    }();
    Diagnostic_Packet_Rx r = Diagnostic_Packet_Rx();
    for (size_t i = 0; i < Diagnostic_Packet_Rx::kWords && 2 * i + 1 < size; ++i)
        r.words[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    app->m_CurrentReply = r;
    app->Display_Diagnostic_Data(2);
    DIAG_STATUS_CNTRS counters = DIAG_STATUS_CNTRS();
    db->UpdateDatabase(r, counters);
    unsigned char value[8];
    unsigned char status = 0;
    for (unsigned char type = 3; type <= 5; ++type)
        for (unsigned char group = 0; group <= 2; ++group)
            db->GetDataBaseValue(r.words[3] & 1, r.words[6], type, group, r.words[12], 8, &status, value);
    return 0;
}

// Fuzz target: bytes from the display drivers' serial line through the link
// layer's frame reader into the application layer's store, aimed at a
// module area of the display-driver database.  The first three bytes choose
// the width code, the stride and the number of values asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/CDDSerialStack.h"
#include "diagnostics/CNotifications.h"
#include "system/CConfig.h"
#include "tx_host.h"

namespace {

struct Rig {
    CConfig config;
    CNotifications db;
    CDDSerialStack stack;
    Rig()
    {
        // A booted kernel, so that the database's mutex is real and the
        // store runs (from the driver's context, where nothing blocks).
        TX_HOST_CONFIG cfg;
        tx_host_config_init(&cfg);
        tx_host_boot([](void*) {}, &cfg);
        memset(config.m_Wexo, 0, sizeof config.m_Wexo);
        uint8_t* sign = config.GetWexoSignConfig()->bytes;
        sign[WEXO_SIGN_FACECOUNT + 1] = 1;
        sign[WEXO_SIGN_DDCOUNT + 1] = 1;
        uint8_t* b = sign + WEXO_SIGN_DDRECORDS;
        b[WEXO_DD_H + 1] = 32;
        b[WEXO_DD_W + 1] = 48;
        b[WEXO_DD_ROWH] = 32;
        b[WEXO_DD_COLW + 1] = 48;
        db.CreateDatabase(config.GetWexoSignConfig(), 16, 16);
        stack.m_AppLayer.m_pDB = &db;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig* rig = new Rig;
    if (size < 3)
        return 0;
    static const uint8_t widths[] = {9, 10, 12, 7};
    CDDAppLayer& app = rig->stack.m_AppLayer;
    uint8_t* at = static_cast<CDiagDatabase&>(rig->db).GetDataBaseMemory(0, data[1] % 6, 2, 2, data[1] % 12, nullptr,
                                                                          nullptr, nullptr, nullptr);
    app.m_nWidth = widths[data[0] % 4];
    app.m_nStride = static_cast<uint16_t>(data[1] >> 4);
    app.m_nMaxValues = data[2];
    app.m_pDestination = at;
    app.m_pDestinationEnd = rig->db.m_pRecords[0].modVarious + 6 * 24;
    std::vector<unsigned char> bytes(data + 3, data + size);
    rig->stack.m_LinkLayer.ProcessData(bytes.data(), bytes.size());
    return 0;
}

// Fuzz target: any bytes as the content service's alert-schedule answer, read
// in all its passes (file passes with every download succeeding), then the
// tables it left picked from for a while.
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/CWebClientManager.h"
#include "tests/services/PlayerDownloadsDouble.h"
#include "tests/system/SystemTestEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    g_PlayerDownloads = {};
    g_PlayerDownloads.GetFile = [](char*, int, unsigned long, char*, unsigned char) { return 1; };
    RunInKernel([&] {
        InsertCard(2048);
        CAlertAppLayer& client = g_WebClientManager.m_OrvnWsClient.m_AlertAppLayer;
        client.m_Schedule.ResetAlertsData();
        client.ParseResponse(&text[0], text.size());
        for (int pick = 0; pick < 8; ++pick) {
            char name[110] = {};
            unsigned long duration = 0, id = 0;
            client.m_Schedule.CheckAlerts(name, &duration, &id);
        }
        client.m_Schedule.ResetAlertsData();
    });
    g_PlayerDownloads = {};
    return 0;
}

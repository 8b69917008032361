// Diagnostics data-collection client: identity, service URL, compression.
#ifndef SERVICES_CHTTPDIAGAPPLAYER_H
#define SERVICES_CHTTPDIAGAPPLAYER_H

#include <cstdint>

#include "system/CExpat.h"

class CHttpDiagAppLayer : public CExpat {
public:
    CHttpDiagAppLayer();
    ~CHttpDiagAppLayer() override;

    // Clears the 100-byte URL field and copies the text into it (cut to fit).
    void SetServerURL(const char* text);
    // Deflate level of request bodies, 0 to 9.
    void UseHttpXmlCompressLevel(int level);
    void SetGUID(const char* text);

    char m_szGUID[100];
    char m_szServerURL[100];
    uint8_t m_bEnabled;
    int32_t m_nCompressionLevel;
    // Trace level and the change flag (a 16-bit value) the console sets.
    uint8_t m_nDebugLevel;
    uint32_t m_nChangeFlag;
};

#endif

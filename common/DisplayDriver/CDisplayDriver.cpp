#include "common/DisplayDriver/CDisplayDriver.h"

#include <cstdlib>
#include <cstring>

#include "board.h"

CDisplayDriver::CDisplayDriver()
    : m_nModuleType(0), m_nDefaultFrameType(1), m_nConfiguredLinkSpeed(240), m_nAppliedLinkSpeed(0)
{
    memset(m_szVersion, 0, sizeof m_szVersion);
    strcpy(m_szVersion, "KW9026817.RBF");
}

CDisplayDriver::~CDisplayDriver() {}

void CDisplayDriver::SetModuleID(char* id)
{
    if (!id)
        return;
    size_t len = strcspn(id, "-");
    if (len > sizeof m_szVersion - 1)
        len = sizeof m_szVersion - 1;
    memset(m_szVersion, 0, sizeof m_szVersion);
    memcpy(m_szVersion, id, len);
    if (strncmp(id, "KX27594.RBF-003", 15) == 0) {
        m_nModuleType = static_cast<uint8_t>((reg_read16(0xF0200004) >> 9) & 0x0F);
    } else {
        const char* dash = strchr(id, '-');
        if (dash)
            m_nModuleType = static_cast<uint8_t>(m_nModuleType | (atoi(dash + 1) & 0xFF));
    }
}

uint8_t CDisplayDriver::GetMemoryMap(int kind)
{
    const uint8_t code = static_cast<uint8_t>(reg_read16(0xF0400008u));
    if (kind == 1)
        return code & 0x0F;
    if (kind == 2)
        return code >> 4;
    return code;
}

/*
 * Holds one configuration record, replaced whole and handed out in place.
 */
#include "system/CConfigFile.h"

CConfigFile::CConfigFile() {}

CConfigFile::~CConfigFile() {}

int CConfigFile::AddEntry(unsigned char* record)
{
    if (!record)
        return 0;
    const CConfig* src = reinterpret_cast<const CConfig*>(record);
    m_Config = *src;
    // The 64-bit product cannot overflow; exactly 120000 pixels still pass.
    if (int64_t(m_Config.m_nHeight) * int64_t(m_Config.m_nWidth) > 120000) {
        m_Config.m_nHeight = 300;
        m_Config.m_nWidth = 400;
    }
    return 1;
}

unsigned char* CConfigFile::GetEntry(int)
{
    return reinterpret_cast<unsigned char*>(&m_Config);
}


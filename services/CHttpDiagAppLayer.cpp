#include "services/CHttpDiagAppLayer.h"

#include <cstdio>
#include <cstring>

CHttpDiagAppLayer::CHttpDiagAppLayer() : CExpat(true), m_bEnabled(1), m_nCompressionLevel(9), m_nDebugLevel(0), m_nChangeFlag(0)
{
    memset(m_szGUID, 0, sizeof m_szGUID);
    memset(m_szServerURL, 0, sizeof m_szServerURL);
    UseHttpXmlCompressLevel(9);
}

CHttpDiagAppLayer::~CHttpDiagAppLayer() {}

void CHttpDiagAppLayer::SetServerURL(const char* text)
{
    memset(m_szServerURL, 0, sizeof m_szServerURL);
    if (text)
        snprintf(m_szServerURL, sizeof m_szServerURL, "%s", text);
}

void CHttpDiagAppLayer::UseHttpXmlCompressLevel(int level)
{
    if (level > 9)
        level = 9;
    if (level < 0)
        level = 0;
    m_nCompressionLevel = level;
}

void CHttpDiagAppLayer::SetGUID(const char* text)
{
    memset(m_szGUID, 0, sizeof m_szGUID);
    if (text)
        snprintf(m_szGUID, sizeof m_szGUID, "%s", text);
}

#include "schedule/gSoapToStateInfo.h"

#include "schedule/StateInfo.h"

gSoapToStateInfo::gSoapToStateInfo()
    : m_pStateInfo(nullptr)
{
}

gSoapToStateInfo::gSoapToStateInfo(const gSoapToStateInfo&)
    : m_pStateInfo(nullptr)
{
}

gSoapToStateInfo& gSoapToStateInfo::operator=(const gSoapToStateInfo&)
{
    // The binding belongs to this object, not to the values copied in.
    return *this;
}

gSoapToStateInfo::~gSoapToStateInfo()
{
    // The node's destructor clears this back-link first, so an element and
    // its node are never deleted twice.
    if (m_pStateInfo != nullptr)
        delete m_pStateInfo;
}

int gSoapToStateInfo::soap_cs_type() const
{
    return 0;
}

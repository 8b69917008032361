/*
 * Feeds a Poll reply through expat: Parse clears the record, lets the handler act and runs the
 * parser, whose opening tags come back through startElement, which passes their attributes to the
 * record.
 */
#include "services/CAutoUpdateHttpUpdates.h"

#include <cstring>

#include "services/CAutoUpdateHttpRequest.h"

CAutoUpdateHttpUpdates::CAutoUpdateHttpUpdates() : m_pRecord(nullptr), m_bStopped(1) {}

CAutoUpdateHttpUpdates::~CAutoUpdateHttpUpdates() = default;

void CAutoUpdateHttpUpdates::startElement(const char* name, const char** attributes)
{
    if (m_bStopped || !m_pRecord)
        return;
    // The first three characters decide, so a longer tag such as "uttx" is taken as utt.
    if (std::strncmp(name, "utt", 3) == 0)
        m_pRecord->UseUttEntry(attributes);
    else if (std::strncmp(name, "fdt", 3) == 0)
        m_pRecord->UseFdtEntry(attributes);
    else if (std::strncmp(name, "uop", 3) == 0)
        m_pRecord->UseUopEntry(attributes);
    else if (std::strncmp(name, "clt", 3) == 0)
        m_pRecord->UseCltEntry(attributes);
}

int CAutoUpdateHttpUpdates::Parse(const char* body, CAutoUpdateHttpRequest* record)
{
    if (!body || !body[0] || !record)
        return 0;
    record->Clear();
    m_pRecord = record;
    m_bStopped = 0;
    XML_Reset();
    XML_Parse(m_Parser, body, int(std::strlen(body)), 0);
    return 0;
}

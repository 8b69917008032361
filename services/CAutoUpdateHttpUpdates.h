// Reader of a Poll reply body: hands its utt, fdt, uop and clt records to the
// request record.
#ifndef SERVICES_CAUTOUPDATEHTTPUPDATES_H
#define SERVICES_CAUTOUPDATEHTTPUPDATES_H

#include <cstdint>

#include "CExpat.h"

class CAutoUpdateHttpRequest;

class CAutoUpdateHttpUpdates : public CExpat {
public:
    CAutoUpdateHttpUpdates();
    ~CAutoUpdateHttpUpdates() override;

    void startElement(const char* name, const char** attributes) override;
    // A missing or empty body changes nothing; returns 0.
    int Parse(const char* body, CAutoUpdateHttpRequest* record);

    CAutoUpdateHttpRequest* m_pRecord;
    uint8_t m_bStopped;
};

#endif

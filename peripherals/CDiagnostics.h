// Module-diagnostics node on the CAN bus.  Its per-face tables are made only
// by a set-up that nothing runs, so the readings it is offered are dropped.
#ifndef PERIPHERALS_CDIAGNOSTICS_H
#define PERIPHERALS_CDIAGNOSTICS_H

#include "peripherals/CCANNode.h"

class CDiagnostics : public CCANNode {
public:
    CDiagnostics() {}
    ~CDiagnostics() override {}

    void SetDefault() override {}
    void Set(unsigned char*) override {}
};

#endif

// The single entry point of the sign's diagnostic values: the display-driver
// database, the module-link database and the controller-level values.
#ifndef DIAGNOSTICS_CHANDLESDIAGNOSTICDATA_H
#define DIAGNOSTICS_CHANDLESDIAGNOSTICDATA_H

#include <cstdint>

#include "diagnostics/CCadrune4DiagnosticsDBS.h"
#include "diagnostics/CDiagDatabase.h"

struct CTempSummary {
    int8_t average;
    int8_t maximum;
    int8_t minimum;
    uint16_t total1;
    uint16_t samples;
    uint16_t total2;
};

class CHandlesDiagnosticData : public CDiagDatabase, public CCadrune4DiagnosticsDBS {
public:
    // Room a text value takes in the caller's buffer, terminator included;
    // longer texts are cut to fit.
    enum { kValueTextSize = 128 };

    CHandlesDiagnosticData();
    ~CHandlesDiagnosticData() override;

    // Both databases' builds, told apart by their arguments.
    using CDiagDatabase::CreateDatabase;
    using CCadrune4DiagnosticsDBS::CreateDatabase;

    // One diagnostic value by its address.  Device types 16 to 20 are the
    // controller's own values (driver, index and group unused); in
    // module-link mode types 3 to 5 go to the module-link database (the
    // driver is the port), otherwise the display-driver database answers.
    // Any other type gives 0 with the status set to 0.  1 when a value was
    // written to `value`.
    unsigned char GetDataBaseValue(unsigned long dd, unsigned long index, unsigned char deviceType,
                                   unsigned char group, unsigned short item, unsigned char width,
                                   unsigned char* status, unsigned char* value);
    // One controller-level value (items 0 to 155).  Texts are written with
    // their terminator whatever the width; numbers in the width's size,
    // most significant byte first (9/49 8 bits, 10/50 16, 12/51 32; any
    // other width writes nothing).  0 without a buffer, for an item without
    // a value or an empty text; the status is never written.
    unsigned char GetTarvix2700DatabaseValue(unsigned short item, unsigned char width, unsigned char* status,
                                             unsigned char* value);

    // Called after each full module-link poll cycle; the temperatures are
    // not processed there.  Returns 0.
    int Process_Cadrune4_Temperatures() { return 0; }
    // Sums the per-port temperature summaries into the sign's.  Returns 0.
    int Accumulate_Diagnostics_Data();
    // Moves the target temperature by the sign's average and the target
    // counters, then clears the counters.
    void Calculate_New_Target_Point_Temperature();

    // 1 when the module-link database was built at start-up.
    uint8_t m_bModuleLink;
    CTempSummary m_PortTemps[4];
    CTempSummary m_SignTemps;
    uint32_t m_TargetCounters[4];
    uint8_t m_nTargetTemperature;
    uint8_t m_nSpare;
};

#endif

// The diagnostics object g_DiagDB: diagnostic values and the display-health
// evaluator, which grades changes of the display drivers', MLCs' and
// modules' counters into a display health and logs the violations.
#ifndef DIAGNOSTICS_CNOTIFICATIONS_H
#define DIAGNOSTICS_CNOTIFICATIONS_H

#include "diagnostics/CHandlesDiagnosticData.h"

class CNotifications : public CHandlesDiagnosticData {
public:
    CNotifications();
    ~CNotifications() override;

    // Allocates the history tables from the database's counts; once, after
    // the database has been built.
    void Init();
    // Runs the ten detectors and keeps the highest level (while automatic
    // evaluation is on); returns the health.
    uint32_t GetDisplayHealth();
    // Fills the histories from the first complete data, once.
    void SetDBReady();
    void GetDisplayTemp();

    uint32_t GetDDCommunicationViolation();
    uint32_t GetDDDiagnosticDataViolation();
    uint32_t GetDDDisplayDataViolation();
    uint32_t GetDDResetViolation(bool report);
    uint32_t GetMLCDiagnosticDataViolation();
    uint32_t GetMLCDisplayDataViolation();
    uint32_t GetMLCResetViolation(bool report);
    uint32_t GetModDiagnosticDataViolation();
    uint32_t GetModDisplayDataViolation();
    uint32_t GetModOverTempViolation();

    uint8_t m_bLoggingOn;
    // The debug console's tunnel to the display-driver port is open ("DD"
    // until "quit"); the display-driver diagnostics task idles meanwhile.
    volatile uint8_t m_bTunnelOpen;
    uint32_t* m_pModDisplayErrors;
    uint32_t* m_pModDiagErrors;
    uint16_t* m_pModStatus;
    uint32_t* m_pMLCResets;  // two words per MLC: time since reset, reset count
    uint32_t* m_pDDResets;   // two words per display driver
    uint32_t* m_pDDCommErrors;
    uint32_t* m_pDDCounters;   // three words per display driver
    uint32_t* m_pMLCCounters;  // three words per MLC
    uint32_t* m_pLinkMLCCounters;  // four words per MLC of the module link
    uint8_t m_bDBReady;
    int32_t m_nDisplayDataThreshold;
    int32_t m_nDiagnosticDataThreshold;
    int32_t m_nCommunicationThreshold;
    int32_t m_nResetThreshold;
    int32_t m_nOverTempThreshold;
    char m_szLine[120];

private:
    bool Read(unsigned dd, unsigned index, uint8_t type, uint8_t group, uint16_t item, uint8_t width,
              uint32_t& value);
    // Reads the three display-data counters and the time since reset of a
    // display driver (type 0) or an MLC (type 1).
    void ReadCounters(unsigned dd, unsigned index, uint8_t type, uint32_t counters[3], uint32_t& sinceReset);
    uint32_t DisplayData(uint8_t type, const char* format);
    uint32_t DiagnosticData(uint8_t type, const char* format);
    uint32_t Resets(uint8_t type, bool report, const char* format);
    uint32_t ModuleCounter(uint16_t item, int32_t threshold, uint32_t* history, const char* format);
    void Log(uint32_t result);
    uint32_t TotalMLCs();
    uint32_t TotalModules();
};

extern CNotifications g_DiagDB;

#endif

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
    // the database has been built (the module link: InitCadrune4).
    void Init();
    // The module link's tables: reset and four-counter records for every
    // MLC of every port, one entry per module of the forward ports.
    void InitCadrune4();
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

    // The module-link forms. The walk goes port by port over the forward
    // ports (a secondary path's replies are kept in the records of the port
    // before it), MLC by MLC and, for the modules, over every module behind
    // each MLC, a module being addressed by its position in the port.
    uint32_t GetCadrune4MLCDiagnosticDataViolation();
    uint32_t GetCadrune4MLCDisplayDataViolation();
    uint32_t GetCadrune4MLCResetViolation(bool report);
    uint32_t GetCadrune4ModDiagnosticDataViolation();
    uint32_t GetCadrune4ModDisplayDataViolation();
    uint32_t GetCadrune4ModOverTempViolation();
    void GetCadrune4DisplayTemp();

    // True when all four values equal x.
    static bool Defaults(uint32_t x, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    // An MLC's time since reset and its display-data counters 0 to 3; each
    // reads only when both flags are true and leaves `out` unchanged (and
    // answers false) when it did not read or the read failed.
    bool GetLogicTimeSinceReset(bool enabled, bool valid, unsigned long port, unsigned long mlc, uint32_t& out);
    bool GetDisplayDataViolationDetection0(bool enabled, bool valid, unsigned long port, unsigned long mlc,
                                           uint32_t& out);
    bool GetDisplayDataViolationDetection1(bool enabled, bool valid, unsigned long port, unsigned long mlc,
                                           uint32_t& out);
    bool GetDisplayDataViolationDetection2(bool enabled, bool valid, unsigned long port, unsigned long mlc,
                                           uint32_t& out);
    bool GetDisplayDataViolationDetection3(bool enabled, bool valid, unsigned long port, unsigned long mlc,
                                           uint32_t& out);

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
    // Entries of the module link's MLC and module tables.
    uint32_t m_nLinkMLCs;
    uint32_t m_nLinkModules;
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
    bool ReadLinkMLC(bool enabled, bool valid, unsigned long port, unsigned long mlc, uint16_t item,
                     uint32_t& out);
    // The four counters of a module-link MLC, unset where a read fails.
    void ReadLinkCounters(unsigned long port, unsigned long mlc, uint32_t counters[4]);
    uint32_t ModuleChange(uint32_t value, uint32_t& last, int32_t threshold, unsigned n, const char* format,
                          uint32_t result);
    unsigned long LinkModules(unsigned long port);
    uint32_t LinkModuleCounter(uint16_t item, int32_t threshold, uint32_t* history, const char* format);
    // Grades the change of a module's over-temperature bit and keeps the
    // new status word.
    uint32_t OverTemp(uint16_t& last, uint32_t word, uint16_t bit, unsigned n, const char* format, uint32_t result);
    void Log(uint32_t result);
    uint32_t TotalMLCs();
    uint32_t TotalModules();
};

extern CNotifications g_DiagDB;

#endif

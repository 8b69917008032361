// Display-driver diagnostics database of the module architecture, with the
// display status.
#ifndef DIAGNOSTICS_CDIAGDATABASE_H
#define DIAGNOSTICS_CDIAGDATABASE_H

#include <cstdint>

#include "diagnostics/CDisplayStatus.h"
#include "tx_api.h"

struct _WEXO4_SIGN_CONFIG;
class CDiagScheduleEntry;

// One display driver of the sign: its communication status, address,
// geometry and its diagnostic data areas.  Every area entry has the block
// form of the diagnostic replies: a 16-bit word N, then N 16-bit words
// (kept in the board's byte order, most significant byte first).
struct CDDRecord {
    uint32_t commStatus;  // bits 0-29 error count, 30 pass complete, 31 responded
    uint8_t address[3];   // driver index within its face, face, 0
    uint16_t mlcCount, moduleCount;
    uint16_t mlcsWide, mlcsHigh, modulesWide, modulesHigh;
    uint8_t* ddStatic;     // 130 bytes
    uint8_t* ddDynamic;    // 108 bytes
    uint8_t* unused;       // never set
    uint8_t* mlcStatic;    // 60 bytes per MLC
    uint8_t* mlcDynamic;   // 66 bytes per MLC
    uint8_t* mlcVarious;   // 14 bytes per MLC
    uint8_t* modStatic;    // 64 bytes per module
    uint8_t* modDynamic;   // 62 bytes per module
    uint8_t* modVarious;   // 24 bytes per module
};

class CDiagDatabase {
public:
    CDiagDatabase();
    virtual ~CDiagDatabase();

    // Builds one record per display driver of every face from the sign
    // configuration, loads the default contents and creates "diag_mutex".
    // Returns 0.
    int CreateDatabase(_WEXO4_SIGN_CONFIG* config, uint16_t moduleWidth, uint16_t moduleHeight);
    void LoadDefaults();
    // Geometry of a record (by index): the stored value, or when it is 0
    // the value computed from the configuration.
    uint16_t GetNumMLCs(unsigned dd);
    uint16_t GetNumMods(unsigned dd);
    uint16_t GetMLCsWide(unsigned dd);
    uint16_t GetMLCsHigh(unsigned dd);
    uint16_t GetModsWide(unsigned dd);
    uint16_t GetModsHigh(unsigned dd);
    // Pixel column / row of an MLC's top-left corner.
    uint16_t GetMLCCol(unsigned dd, unsigned mlc);
    uint16_t GetMLCRow(unsigned dd, unsigned mlc);
    // Modules across in an MLC column; module rows in an MLC row.
    uint16_t GetNumSCMods(unsigned dd, unsigned column);
    uint16_t GetNumSCOutputs(unsigned dd, unsigned row);
    // Module index within the driver, row by row.
    uint16_t GetModDevAddrFromCdrn(unsigned dd, unsigned mlcRow, unsigned mlcColumn, unsigned rowInMlc,
                                   unsigned columnInMlc);
    void GetDDAddress(unsigned dd, uint8_t* a, uint8_t* b, uint8_t* c);
    void GetCommErr(unsigned dd, uint32_t* count, bool* responded, bool* complete);
    // Records the outcome of one polling pass of a driver.
    void SetCommErr(unsigned dd, bool responded, bool complete);
    // Address of one item and what a request for it needs: the pixel row
    // and column, the run of devices and the number of items to ask for.
    // Null when the record, device or item does not exist.
    unsigned char* GetDataBaseMemory(unsigned long dd, unsigned long index, unsigned char deviceType,
                                     unsigned char group, unsigned short item, unsigned short* row,
                                     unsigned short* column, unsigned short* run, unsigned short* count);
    // Bytes an area entry of the kind holds (0 for none).
    static unsigned EntryBytes(unsigned char deviceType, unsigned char group);
    unsigned char GetDataBaseValue(unsigned long dd, unsigned long index, unsigned char deviceType,
                                   unsigned char group, unsigned short item, unsigned char width,
                                   unsigned char* status, unsigned char* value);
    // Applies a write command of the diagnostics service; 0 when the entry
    // is not for the display status, else 1 with the result code.
    int SetDisplayStatus(CDiagScheduleEntry& entry, int& result);
    // Writes the database image.  `length` gives the buffer's size and
    // receives the image's size; 0 (nothing written) when it does not fit.
    int GetFileData(unsigned char* buffer, unsigned long* length);
    unsigned long GetFileDataSize() const;

    int32_t m_nDisplayTemperature;  // degrees Fahrenheit
    CDisplayStatus m_DisplayStatus;
    uint16_t m_nRecords;
    uint16_t m_nModuleWidth;
    uint16_t m_nModuleHeight;
    CDDRecord* m_pRecords;
    _WEXO4_SIGN_CONFIG* m_pSignConfig;
    uint8_t m_nUnused;
    uint8_t m_bAutomaticEvaluation;
    TX_MUTEX diag_mutex;

private:
    // Configuration block of a record's driver (its index within the face).
    const uint8_t* DriverBlock(unsigned dd) const;
    void FreeRecords();
};

#endif

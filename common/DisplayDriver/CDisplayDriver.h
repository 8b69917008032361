// LED output driver: the display logic (geometry, brightness, gamma, frame
// memory map), frames reordered into a RAM frame memory and moved to the
// logic's dual-port memory by DMA, the module link's headers, link speed,
// translation table, gamma table and node boot-loader, face calibration and
// the module-architecture block.
//
// One instance lives in the display object.  The operations that change
// headers or the shared link registers and shadows hold one recursive driver
// mutex (never taken from interrupt context), so that a header sequence
// (field change, header writes, bank swap) from one thread never interleaves
// with another's.
#ifndef DISPLAYDRIVER_CDISPLAYDRIVER_H
#define DISPLAYDRIVER_CDISPLAYDRIVER_H

#include <cstdint>

#include "tx_api.h"
#include "common/DisplayDriver/CCadrune4Bootload.h"
#include "common/DisplayDriver/CCadruneTranslation.h"
#include "common/DisplayDriver/CGamma.h"
#include "diagnostics/CCadrune4DiagnosticsAPP.h"
#include "diagnostics/CDiagnostic_N4100.h"
#include "diagnostics/CDiagnostics_2x14.h"

struct _WEXO4_SIGN_CONFIG;
class CConfigFile;

// One module-link header: 29 halfwords (halfword 20 is never sent).
struct CDRN4_HEADER {
    enum { kWords = 29 };
    uint16_t words[kWords];
};

class CDisplayDriver {
public:
    CDisplayDriver();
    virtual ~CDisplayDriver();

    // ---- configuration and frames ----
    int Configure(uint8_t* frameMemory, int rows, int columns, uint8_t depth, uint16_t gamma,
                  int moduleHeight, int moduleWidth, _WEXO4_SIGN_CONFIG* wexo,
                  unsigned long dviX, unsigned long dviY);
    int CopyToDualPort(const uint8_t* image, int rows, int columns, int kind);
    bool DMABusy();
    void DMA_Xfer(uint8_t* source, uint32_t words, uint8_t kind, uint8_t unused = 0);
    void SetBrightness(uint8_t level);
    void SetGamma(uint16_t gamma, bool toSections);
    // Module id "NAME.RBF[-type]": the version text takes the name, the
    // number after '-' is ORed into the module type.
    void SetModuleID(char* id);
    uint8_t GetType() const { return m_nModuleType; }
    const char* GetDisplayDriverVersion() const { return m_szVersion; }
    // Memory-map register (0xF0400008): kind 1 its low nibble, kind 2 its
    // high nibble, any other kind its low byte.
    uint8_t GetMemoryMap(int kind);
    int GetRefreshRate();
    void Set_Display_Mode(uint16_t mode, uint8_t face);
    void Set_2x14_Frame_Type(uint16_t type);
    void Set_2x14_Face_Cal_Enable(uint16_t selection);
    void Write_2x14_All_Face_Cal_Invalid();
    void Mark_2x14_Face_Num_Cal_Valid(uint16_t face);
    void Mark_2x14_Face_Num_Cal_Invalid(uint16_t face);
    bool Cadrune4_ID_Enable();
    void Enable_Gamma();
    void Disable_Gamma();
    void Enable_Cadrune4_Psuedo_Random();
    void Disable_Cadrune4_Psuedo_Random();
    int Interleave_Init(uint32_t upper, uint32_t lower, uint32_t control);
    void UseCadrune4ColorCorrection(CConfigFile& config);
    void ConfigureWEXO();
    void SetWexoDisplayMode(uint8_t mode, uint8_t face);

    // ---- module-link headers and link speed ----
    int Write_Cadrune4_Header(uint8_t port);
    void Bankswap_Cadrune4_Header();
    void Syncronize_Cadrune4_Dual_Port();
    void SetCadrune4SpeedRegisters();
    void SetDynamicCadrune4Registers();
    int Set_Cadrune4_Dimming(uint8_t level);
    int Set_Cadrune4_Frame_Type(uint16_t type);
    void Enable_Fans(uint8_t face);
    void Disable_Fans(uint8_t face);
    void PrintCadrune4Headers();
    void Print_Cadrune4_Header(uint8_t port);

    // The driver mutex (recursive; no-op outside a kernel thread).
    void Lock();
    void Unlock();

    uint8_t* m_pFrameMemory;
    CDRN4_HEADER m_Headers[4];
    CCadruneTranslation m_Translation;
    CCadrune4DiagnosticsAPP m_DiagnosticsAPP;
    CDiagnostic_N4100 m_Diagnostic_N4100;
    CDiagnostics_2x14 m_Diagnostics_2x14;
    CGamma m_Gamma;
    CCadrune4Bootload m_Bootload;
    int32_t m_nFaceCalSelection;
    uint16_t m_nFaceCalValidMask;
    int32_t m_nDMAState;  // -1 idle, 0 single block running, 1 chain running
    uint8_t m_nColorMapping;
    char m_szVersion[111];
    uint8_t m_nModuleType;
    uint8_t m_nBytesPerPixel;
    uint8_t m_nColorDepth;
    uint8_t m_bConfigured;
    _WEXO4_SIGN_CONFIG* m_pWexo;
    uint8_t* m_pDescriptors;  // 10 descriptors of 20 bytes, 4-byte aligned
    uint32_t m_nHeaderControl;
    uint32_t m_nLinkControl;  // bit 0 pseudo-random off, bit 1 link gamma off
    uint8_t m_nConfiguredLinkSpeed;  // from the configuration's "MX4" "spd"
    uint8_t m_nAppliedLinkSpeed;     // speed last applied to the headers
    uint16_t m_nDefaultFrameType;
    uint8_t m_bDMAEnabled;
    uint32_t m_nFrameMemorySize;  // bytes of the frame memory given to Configure

    // Bytes the frame memory needs: three a pixel (or more for deeper
    // colours) plus four.
    static uint32_t FrameMemorySize(int rows, int columns, uint8_t depth);

private:
    void WriteControl(uint32_t value);
    uint8_t* m_pDescriptorArea;  // allocation behind m_pDescriptors
    TX_MUTEX m_Mutex;
    bool m_bMutexReady;
};

// Scoped hold of the driver mutex.
class CDisplayDriverLock {
public:
    explicit CDisplayDriverLock(CDisplayDriver& driver) : m_Driver(driver) { m_Driver.Lock(); }
    ~CDisplayDriverLock() { m_Driver.Unlock(); }

private:
    CDisplayDriver& m_Driver;
};

#endif

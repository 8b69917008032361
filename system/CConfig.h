// Sign and controller settings read from "CONFIG.XML" for the display side.
#ifndef SYSTEM_CCONFIG_H
#define SYSTEM_CCONFIG_H

#include <cstdint>

// Sizes of the Wexo sign configuration image.
enum {
    WEXO_IMAGE_SIZE = 4096,
    WEXO_HALF_SIZE = 2048,
    WEXO_DD_RECORD_SIZE = 104,
    WEXO_DD_RECORDS = 18,
    WEXO_DD_ROWS = 16,
    WEXO_DD_COLS = 32,
};

// Offsets inside the Wexo image (big-endian fields).
enum {
    WEXO_LREG_PKTSIZE = 0,
    WEXO_LREG_ID = 2,
    WEXO_LREG_SIGNMASK = 6,
    WEXO_LREG_WPERLINE = 8,
    WEXO_LREG_LPERFRAME = 10,
    WEXO_LREG_WFREQ = 12,
    WEXO_LREG_AH = 16,
    WEXO_LREG_AW = 18,
    WEXO_LREG_PREV = 20,
    WEXO_LREG_FAL = 22,
    // sign configuration half, relative to WEXO_HALF_SIZE
    WEXO_SIGN_PKTSIZE = 0,
    WEXO_SIGN_ROWS = 2,
    WEXO_SIGN_COLS = 4,
    WEXO_SIGN_CTECH = 6,
    WEXO_SIGN_YSTART = 8,
    WEXO_SIGN_XSTART = 10,
    WEXO_SIGN_LMULT = 12,
    WEXO_SIGN_FACEMASK_LO = 16,
    WEXO_SIGN_FACEMASK_HI = 18,
    WEXO_SIGN_COLORBITS = 20,
    WEXO_SIGN_FACECOUNT = 22,
    WEXO_SIGN_FACEGAMMA = 42,
    WEXO_SIGN_CC = 62,
    WEXO_SIGN_DDCOUNT = 112,
    WEXO_SIGN_DDRECORDS = 114,
    // display-driver record
    WEXO_DD_H = 0,
    WEXO_DD_W = 2,
    WEXO_DD_Y = 4,
    WEXO_DD_X = 6,
    WEXO_DD_ROWH = 24,
    WEXO_DD_COLW = 40,
};

// Module-link sign configuration.
struct _CDRN4_SIGN_CONFIG {
    int16_t ccrr, ccrg, ccrb, ccgr, ccgg, ccgb, ccbr, ccbg, ccbb;
    char gtable[110];
    char ttable[110];
    uint8_t ilctrl;
    uint32_t ilmskHigh;
    uint32_t ilmskLow;
};

// Second half of the Wexo image, seen as its bytes.
struct _WEXO4_SIGN_CONFIG {
    uint8_t bytes[WEXO_HALF_SIZE];
};

class CConfig {
public:
    CConfig();
    virtual ~CConfig();

    int32_t m_nHeight;
    int32_t m_nWidth;
    uint8_t m_nColorCode;
    uint8_t m_nColorDepth;
    char m_szDisplayName[111];
    uint16_t m_nGamma;
    int32_t m_nModuleHeight;
    int32_t m_nModuleWidth;
    uint8_t m_bDataKey;
    int16_t m_nModulePitch;
    int32_t m_nDsn;
    int32_t m_nCsn;
    int32_t m_nAcsn;
    char m_szAcman[111];
    uint8_t m_Wexo[WEXO_IMAGE_SIZE];
    _CDRN4_SIGN_CONFIG m_Cdrn4;

    // The sign configuration half of the Wexo image.
    _WEXO4_SIGN_CONFIG* GetWexoSignConfig() { return reinterpret_cast<_WEXO4_SIGN_CONFIG*>(m_Wexo + WEXO_HALF_SIZE); }

    // Sets the image and the module-link part to their built-in defaults.
    void SetWexoDefaults();
    void SetCdrn4Defaults();

    // Big-endian access to the Wexo image; writes outside it are ignored.
    void WexoPut16(unsigned offset, uint16_t value);
    void WexoPut8(unsigned offset, uint8_t value);
    uint16_t WexoGet16(unsigned offset) const;
};

#endif

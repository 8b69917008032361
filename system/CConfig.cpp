/*
 * Fills a settings record with its built-in defaults. The constructor sets the plain fields and
 * then calls the two default setters, which can also be called again later to restore their parts.
 * The Wexo part is a byte image in two halves of 2048 bytes, written through helpers that put the
 * high byte first and ignore offsets beyond its end.
 */
#include "system/CConfig.h"

#include <cstring>

CConfig::CConfig()
    : m_nHeight(64), m_nWidth(256), m_nColorCode(7), m_nColorDepth(24), m_nGamma(250), m_nModuleHeight(16),
      m_nModuleWidth(16), m_bDataKey(1), m_nModulePitch(6), m_nDsn(0), m_nCsn(0), m_nAcsn(0)
{
    memset(m_szDisplayName, 0, sizeof m_szDisplayName);
    strcpy(m_szDisplayName, "R8 Display");
    memset(m_szAcman, 0, sizeof m_szAcman);
    SetWexoDefaults();
    SetCdrn4Defaults();
}

CConfig::~CConfig() {}

void CConfig::WexoPut16(unsigned offset, uint16_t value)
{
    // Both bytes must fit, so 4094 is the last offset accepted.
    if (offset + 1 >= WEXO_IMAGE_SIZE)
        return;
    m_Wexo[offset] = static_cast<uint8_t>(value >> 8);
    m_Wexo[offset + 1] = static_cast<uint8_t>(value);
}

void CConfig::WexoPut8(unsigned offset, uint8_t value)
{
    if (offset < WEXO_IMAGE_SIZE)
        m_Wexo[offset] = value;
}

uint16_t CConfig::WexoGet16(unsigned offset) const
{
    // Outside the image the result is 0, which a caller cannot tell from a stored 0.
    if (offset + 1 >= WEXO_IMAGE_SIZE)
        return 0;
    return static_cast<uint16_t>((m_Wexo[offset] << 8) | m_Wexo[offset + 1]);
}

void CConfig::SetWexoDefaults()
{
    // Must come first: bytes not set below count on being 0.
    memset(m_Wexo, 0, sizeof m_Wexo);
    // logic-register half
    WexoPut16(WEXO_LREG_PKTSIZE, 13);
    m_Wexo[WEXO_LREG_ID + 0] = 'e';  // "We" and "xo", letters of each half swapped
    m_Wexo[WEXO_LREG_ID + 1] = 'W';
    m_Wexo[WEXO_LREG_ID + 2] = 'o';
    m_Wexo[WEXO_LREG_ID + 3] = 'x';
    WexoPut16(WEXO_LREG_SIGNMASK, 1);
    WexoPut16(WEXO_LREG_WPERLINE, 1650);
    WexoPut16(WEXO_LREG_LPERFRAME, 750);
    WexoPut16(WEXO_LREG_WFREQ, 0xD550);      // 74,175,824, low half first
    WexoPut16(WEXO_LREG_WFREQ + 2, 0x046B);
    WexoPut16(WEXO_LREG_AH, 720);
    WexoPut16(WEXO_LREG_AW, 1280);
    WexoPut8(WEXO_LREG_PREV, 2);
    WexoPut8(WEXO_LREG_PREV + 1, 0);
    WexoPut16(WEXO_LREG_FAL, 26);
    WexoPut16(24, 60);
    // sign configuration half
    const unsigned s = WEXO_HALF_SIZE;
    WexoPut16(s + WEXO_SIGN_PKTSIZE, 1023);
    WexoPut16(s + WEXO_SIGN_ROWS, 480);
    WexoPut16(s + WEXO_SIGN_COLS, 640);
    WexoPut8(s + WEXO_SIGN_CTECH, 11);
    WexoPut16(s + WEXO_SIGN_YSTART, 26);
    WexoPut16(s + WEXO_SIGN_XSTART, 1);
    WexoPut16(s + WEXO_SIGN_LMULT, 1);
    WexoPut16(s + 14, 1);
    WexoPut8(s + WEXO_SIGN_FACEMASK_LO, 0x0F);
    WexoPut8(s + 17, 2);
    WexoPut8(s + WEXO_SIGN_FACEMASK_HI, 0);
    WexoPut8(s + 19, 2);
    WexoPut16(s + WEXO_SIGN_COLORBITS, 24);
    WexoPut16(s + WEXO_SIGN_FACECOUNT, 1);
    WexoPut16(s + 24, 0x0303);
    WexoPut16(s + 26, 0x0303);
    for (unsigned f = 0; f < 16; ++f)
        WexoPut8(s + WEXO_SIGN_FACEGAMMA + f, f < 4 ? 28 : 10);
    WexoPut16(s + 58, 480);
    WexoPut16(s + 60, 640);
    // Nine values form a 3 x 3 matrix row by row; 0, 4 and 8 are its diagonal, so no colour is
    // mixed into another.
    for (unsigned i = 0; i < 9; ++i)
        WexoPut16(s + WEXO_SIGN_CC + 2 * i, (i == 0 || i == 4 || i == 8) ? 0x7FFF : 0);
    WexoPut16(s + WEXO_SIGN_DDCOUNT, 1);
    const unsigned r = s + WEXO_SIGN_DDRECORDS;
    WexoPut16(r + WEXO_DD_H, 176);
    WexoPut16(r + WEXO_DD_W, 624);
    WexoPut16(r + WEXO_DD_Y, 0);
    WexoPut16(r + WEXO_DD_X, 0);
    // The row heights add up to the record's height: 64 + 16 + 64 + 32 = 176.
    const uint8_t rows[4] = {64, 16, 64, 32};
    for (unsigned i = 0; i < 4; ++i)
        WexoPut8(r + WEXO_DD_ROWH + i, rows[i]);
    // The two column widths add up to the record's width: 320 + 304 = 624.
    WexoPut16(r + WEXO_DD_COLW, 320);
    WexoPut16(r + WEXO_DD_COLW + 2, 304);
}

void CConfig::SetCdrn4Defaults()
{
    memset(&m_Cdrn4, 0, sizeof m_Cdrn4);
    // The same diagonal matrix as in the Wexo image; the memset leaves the mixed terms at 0.
    m_Cdrn4.ccrr = 0x7FFF;
    m_Cdrn4.ccgg = 0x7FFF;
    m_Cdrn4.ccbb = 0x7FFF;
}

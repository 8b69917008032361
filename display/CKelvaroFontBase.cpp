/*
 * Reads character height and spacing straight from the font header bytes, and answers 0 for both
 * while no header is set.
 */
#include "display/CKelvaroFontBase.h"

CKelvaroFontBase::CKelvaroFontBase()
    : m_bWide(0), m_pFileData(nullptr), m_pFileHeader(nullptr), m_pFontHeader(nullptr), m_pBitmaps(nullptr)
{
}

CKelvaroFontBase::~CKelvaroFontBase() {}

uint8_t CKelvaroFontBase::GetFontHeight() const
{
    return m_pFontHeader ? m_pFontHeader[kHeightOffset] : 0;
}

uint8_t CKelvaroFontBase::GetHorizontalSeparator() const
{
    return m_pFontHeader ? m_pFontHeader[kSpacingOffset] : 0;
}

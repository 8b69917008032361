/*
 * Zeroes the stored file header and compares four-character codes as exactly four bytes.
 */
#include "display/CRIFFParser.h"

#include <cstring>

CRIFFParser::CRIFFParser() { ClearHeader(); }

void CRIFFParser::ClearHeader() { memset(&m_Header, 0, sizeof m_Header); }

bool CRIFFParser::IsCode(const char* code, const char* text) { return memcmp(code, text, 4) == 0; }


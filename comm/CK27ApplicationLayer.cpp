#include "comm/CK27ApplicationLayer.h"

uint8_t CK27ApplicationLayer::m_bUseFlashFileSystem = 0;
uint32_t CK27ApplicationLayer::m_nFileSystemAvailableMemory = 0;
uint32_t CK27ApplicationLayer::m_nFileSystemDeadMemory = 0;

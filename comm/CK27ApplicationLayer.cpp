#include "comm/CK27ApplicationLayer.h"

#include "peripherals/CPeripheral.h"

uint8_t CK27ApplicationLayer::m_bUseFlashFileSystem = 0;
uint32_t CK27ApplicationLayer::m_nFileSystemAvailableMemory = 0;
uint32_t CK27ApplicationLayer::m_nFileSystemDeadMemory = 0;

int CK27ApplicationLayer::WriteToRTDBuffer(unsigned short position, const char* text, unsigned short length, bool both)
{
    return g_Peripheral.m_RTD.Write(position, text, length, both);
}

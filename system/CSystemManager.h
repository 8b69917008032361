// System manager: whether the SD card is usable, and the controller identity.
#ifndef SYSTEM_CSYSTEMMANAGER_H
#define SYSTEM_CSYSTEMMANAGER_H

#include <cstdint>

#include "tx_api.h"

class CSystemManager {
public:
    CSystemManager();

    // True when the card is mounted and the board reports a card present;
    // otherwise counts a miss (not in SD card mode 10).
    bool IsCardReady();
    // Reads a whole file into `buffer`: from the card when it is ready and
    // the file opens there, else from the flash file system.  Bytes read; 0
    // when the file is missing, unreadable or `size` bytes or longer.
    unsigned long OpenFileToBuffer(const char* name, unsigned char* buffer, unsigned long size);
    // Stores a 36-character identity as "GUID.DAT"; 1 on success, else 0.
    int WriteGUID(const char* text);

    uint8_t m_bCardReady;    // 1 once the card is mounted; the console's SD test clears it
    uint32_t m_nCardMisses;  // refusals of IsCardReady and start-ups without a usable card
    uint32_t m_nSDCardMode;  // 0 normal, 1 flash files to card, 2 no mirroring, 10 card unused
    char m_szGUID[37];
    uint8_t m_bGUIDWritten;
};

extern CSystemManager g_SystemManager;

// "byte pool 0", created by the start-up code from the kernel's first free memory.
extern TX_BYTE_POOL g_BytePool;

#endif

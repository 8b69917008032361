// System manager: whether the SD card is usable, and the controller identity.
#ifndef SYSTEM_CSYSTEMMANAGER_H
#define SYSTEM_CSYSTEMMANAGER_H

#include <cstdint>

class CSystemManager {
public:
    CSystemManager();

    // True when the card is mounted and the board reports a card present.
    bool IsCardReady();
    // Stores a 36-character identity as "GUID.DAT"; 1 on success, else 0.
    int WriteGUID(const char* text);

    uint8_t m_bCardReady;
    uint32_t m_nCardMisses;
    uint32_t m_nSDCardMode;  // 0 normal, 1 flash files to card, 2 no mirroring, 10 card unused
    char m_szGUID[37];
    uint8_t m_bGUIDWritten;
};

extern CSystemManager g_SystemManager;

#endif

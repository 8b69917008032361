// System manager: brings the controller up (the System Management Task),
// tells the whole program whether the SD card is usable, reads whole files
// into buffers, mirrors files between the monitor's flash file system and the
// card, keeps the controller's identity and prints heap and kernel-object
// statistics for the console.
#ifndef SYSTEM_CSYSTEMMANAGER_H
#define SYSTEM_CSYSTEMMANAGER_H

#include <cstdint>

#include "fx_api.h"
#include "system/main.h"
#include "tx_api.h"

struct tfshdr;

class CSystemManager {
public:
    CSystemManager();

    // Creates the "System Management Task" (32 KB stack from the heap,
    // priority 2) and the lock of the mirroring operations.
    void Initialize();
    static VOID SystemManagementThreadProc(ULONG_PTR manager);

    // True when the card is mounted and the board reports a card present;
    // otherwise counts a miss (not in SD card mode 10).
    bool IsCardReady();
    // Reads a whole file into `buffer`: from the card when it is ready and
    // the file opens there, else from the flash file system.  Bytes read; 0
    // when the file is missing, unreadable or `size` bytes or longer.
    unsigned long OpenFileToBuffer(const char* name, unsigned char* buffer, unsigned long size);
    // The flash file system's copy alone (0 where flash holds none that fits).
    unsigned long OpenFlashFileToBuffer(const char* name, unsigned char* buffer, unsigned long size);

    // Deletes every flash file but the firmware image.
    void CleanTFS();
    // Start-up, the card ready: the configuration, the firmware image and
    // the translation table written to the card from flash, the device key
    // mirrored either way ("New RSA KEY found" when the card's was taken).
    void MirrorAtStart();
    // Start-up, address switch 249: the device key and the identity deleted
    // in flash and on the card (ready).  A card copy the card keeps (it
    // refuses the delete) is outranked by what flash makes next.
    void ForgetIdentity();
    // Start-up: the system files, the clock and the subsystems' set-up.
    void WriteSystemFiles();
    // Start-up: reads "SYSTEM.XML" (the flash copy where the card's is
    // missing or unreadable) and restores what it holds.
    void ReadSystemFile();
    // Builds the diagnostics database of the sign's architecture; 1.
    int InitDiagnosticsDatabase();
    // Heartbeat of the display every 50 ticks, for ever.
    void SystemTask();
    int CheckControllerHealth() { return 0; }

    // Identity: a new 36-character GUID into out (1); stores a GUID given
    // by the configuration as "GUID.DAT" (1, or 0 for another length); the
    // GUID in force, made and stored when flash has none.
    int GenerateGUID(char* out);
    int WriteGUID(const char* text);
    char* GetGUID();

    // Mirroring between the flash file system and the card (same name, root
    // of the card).  Serialised by one recursive lock.
    //   Write_SDCard_File  1 when the card copy was written from flash; a copy
    //                      that cannot be written whole leaves the card's
    //                      copy as it was, and a file the start may take
    //                      from the card is held newer in flash over that
    //                      copy (MirrorHold.h) until the card takes it.  A
    //                      hold flash could not end once the card took the
    //                      copy leaves the card unwritten (0).
    //   Read_SDCard_File   1 when the flash copy was replaced from the card
    //                      (the card file is open in m_File).  A card copy
    //                      that is empty, a "KEY.XML" the key reader cannot
    //                      take whole or a "GUID.DAT" not of 36 bytes never
    //                      takes over: the card copy is written afresh.
    //   Sync_SDCard_File   1 read from the card, 2 written to the card,
    //                      3 nothing copied, 4 no card ready.  A card copy
    //                      that flash holds a newer copy over is not read:
    //                      the card copy is written afresh.  Nor is another
    //                      where flash refuses to end the hold (3).
    //   Remove_SDCard_File 1 when no card is ready, FX_FILE_CORRUPT on a
    //                      card that takes no write (R7CardUse), else 0.
    //   Append_SDCard_File 1 when no card is ready, 0 on success, else the
    //                      file system's status (FX_FILE_CORRUPT, nothing
    //                      touched, on a card that takes no write).
    int Write_SDCard_File(const char* name);
    int Read_SDCard_File(const char* name);
    int Sync_SDCard_File(const char* name);
    // No card ready: the flash copy of `name` just stored is held newer than
    // the card copy that the flash copy before it (`present`, `size`, `time`)
    // stood for, on whichever card comes next.  False when the hold is
    // needed and flash cannot take it.
    bool HoldFlashCopyWithoutCard(const char* name, bool present, unsigned long size, uint32_t time);
    // A new flash copy of `name` was just stored over the one described:
    // the card copy is written from it (card ready), else held as above.
    // False when the next start would read the card's copy over it (the
    // card kept another copy and flash cannot hold over it).
    bool MirrorStoredCopy(const char* name, bool present, unsigned long size, uint32_t time);
    // True when flash has room for a new copy of `name` (`size` bytes), for
    // the hold MirrorStoredCopy may need to record beside it and for the
    // present copy to be put back should that hold fail all the same, so
    // that a store refused for want of it changes nothing.
    bool RoomToHoldStoredCopy(const char* name, unsigned long size);
    // True when the card is ready and holds a copy of `name` that flash's
    // outranks, so that flash's is the one in force: a copy flash holds as
    // newer than the card's (marked, or held over this card's copy, or held
    // where flash refused the hold's end in this run), or one
    // other than flash's of a file the start only writes from flash (the
    // configuration, the firmware image, the translation table).
    bool FlashCopyInForce(const char* name);
    int Remove_SDCard_File(const char* name);
    int Append_SDCard_File(const char* name, unsigned char* data, unsigned long size, bool fresh);
    // The outcome of a card copy of a flash file (the mirror's, or a writer's
    // own copy such as the device key's): lack of room on the card is logged
    // once (type 11), and again only after a card copy went in since.
    void NoteCardCopy(const char* name, UINT status);

    // Console statistics ("r8 -d system"), measured from the heap base
    // marker that start-up takes (MarkHeapBase).
    void MarkHeapBase();
    void Malloc(unsigned long size);
    void Free();
    int GetHeapUsage();
    void DisplayMutexStats();
    void DisplaySemaphoreStats();
    void DisplayThreadsStat();

    FX_FILE m_File;               // the mirroring operations' file
    TX_THREAD m_Thread;           // "System Management Task"
    unsigned char* m_pCopyBuffer; // the heap block while a card file is copied
    uint8_t m_bCardReady;         // 1 once the card is mounted; the console's SD test and a
                                  // console open or format that leaves it closed clear it
    uint32_t m_nCardMisses;       // refusals of IsCardReady and start-ups without a usable card
    void* m_pHeapBase;            // heap base marker of the statistics
    uint64_t m_nHeapBaseBytes;    // heap bytes in use when the marker was taken
    TX_MUTEX m_DirectoryFileMutex; // "DirectoryFileMutex"
    uint32_t m_nSDCardMode;       // 0 normal, 1 flash files to card, 2 no mirroring, 10 card unused
    void* m_pConsoleBlock;        // block of the console's malloc command
    char m_szGUID[37];
    uint8_t m_bGUIDWritten;
    // The flash GUID.DAT the configuration's identity replaced in this start.
    struct GuidBefore {
        bool present;
        unsigned long size;
        uint32_t time;
    } m_GuidBefore;
    TX_MUTEX m_MirrorMutex;       // "Mirror Mutex": the mirroring operations and m_File
    uint8_t m_bNoRoomLogged;      // lack of room for a card copy logged, no copy went in since

private:
    void Dot();
    int ReadCardFile(const char* name);
    static bool FlashCopyCountsAsMissing(const char* name, const struct tfshdr* header);
};

extern CSystemManager g_SystemManager;

#endif

// Boot-loading of module-link nodes: a node image (Intel HEX, first record a
// 96-byte header of type 5) is checked, named from its hardware id, sent ten
// times through the link logic's boot-load memory, and the module-link
// diagnostics then ask each node for its status; the completion restores
// link speed, dimming, gamma, frame type, outputs and the display mode.
#ifndef DISPLAYDRIVER_CCADRUNE4BOOTLOAD_H
#define DISPLAYDRIVER_CCADRUNE4BOOTLOAD_H

#include <cstdint>

#include "common/DisplayDriver/CIntelHexParser.h"

class CDisplayDriver;
struct tfshdr;

class CCadrune4Bootload {
public:
    enum { kHeaderBytes = 96, kPassWords = 262142, kPasses = 10 };

    CCadrune4Bootload();
    virtual ~CCadrune4Bootload();

    void SetDriver(CDisplayDriver* driver) { m_pDriver = driver; }
    // 1 sent to MLCs; 0 too large, no good header or not an MLC image;
    // 0xFFFFFFFF missing or unreadable.
    uint32_t Bootload_Device(const char* name, bool removeAfter);
    void Send_Bootloader_Frames(const tfshdr* file, uint8_t debug);
    // Console variant: a file of the flash file system.
    void Send_Bootloader_Frames(const char* name, uint8_t debug);
    void Set_Diag_Node_Type(uint16_t kind) { m_nDiagNodeType = kind; }
    int Bootload_Node_Status_Request();
    void Bootload_Complete();
    // Reads and checks the header record; false refuses the image.
    bool Get_Bootload_File_Info(const tfshdr* file, bool print);
    // Names the device from the header's hardware id; 0xFFFF when unknown.
    uint16_t Get_Bootload_Device_Type();
    // 32-bit sum of the 46 big-endian halfwords before the header checksum.
    uint32_t Calculate_Checksum() const;

    uint16_t m_nDiagNodeType;
    CIntelHexParser m_Parser;
    uint8_t m_Header[kHeaderBytes];
    uint16_t m_nDeviceKind;
    uint16_t m_nProgramRevision;
    char m_szProcessor[20];
    char m_szDevice[20];
    uint16_t m_nSavedMode;
    uint16_t m_nSavedPattern;
    uint8_t m_bRemoveAfter;
    char m_szFileName[110];
    uint16_t m_nSavedLinkSpeed;

private:
    void RestoreLinkSpeed();
    // Every record of the image, checked; false at the first bad one.
    bool CheckRecords(const tfshdr* file);
    void SendPasses(const tfshdr* file, bool headerFromCopy);
    // Dimming off, link outputs for boot-loading, ten passes, then the
    // diagnostics' boot-load state; false (completion done) when refused.
    bool SendImage(const tfshdr* file, bool console);
    // Frame type 0x100, link gamma and pseudo-random off.
    void LinkToBootloadFrames();
    CDisplayDriver* m_pDriver;
};

#endif

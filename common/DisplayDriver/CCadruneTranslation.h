// The module-link translation table: an Intel HEX file (record byte size 3)
// in the flash file system whose configuration records (type 7) build the
// sign configuration image and whose data records (type 0) are the
// translation words of the link logic; or the built-in default table of a
// plain single-port sign.  It also sets the link outputs and the address
// fields of the module-link headers.
#ifndef DISPLAYDRIVER_CCADRUNETRANSLATION_H
#define DISPLAYDRIVER_CCADRUNETRANSLATION_H

#include <cstdint>

#include "common/DisplayDriver/CIntelHexParser.h"
#include "common/DisplayDriver/SignHeaderConfig.h"

class CDisplayDriver;

class CCadruneTranslation {
public:
    enum { kNodeBlockWords = 674 };
    // Translation status.
    enum { TT_LOADED = 0, TT_NOT_FOUND = 1, TT_ERROR = 2, TT_NO_EOF = 5, TT_PENDING = 6 };

    CCadruneTranslation();
    virtual ~CCadruneTranslation();

    void SetDriver(CDisplayDriver* driver) { m_pDriver = driver; }
    // 0 loaded, 1 not found, 2 record or checksum error, 3 no end-of-file
    // record, 5 link logic absent.
    int SendTranslationTable(const char* name, uint8_t debug);
    int Varnholt4100Hack(uint32_t rows, uint32_t columns, uint32_t moduleHeight, uint32_t moduleWidth);
    void Display_Config();
    void Calculate_Output_Config();
    int Configure_Nodes();
    SIGN_HEADER_CONFIG* GetSignConfig() { return &m_Config; }
    uint8_t GetStatus() const { return m_nStatus; }

    SIGN_HEADER_CONFIG m_Config;
    uint32_t m_nForwardOutput[2];
    uint32_t m_nReverseOutput[2];
    CIntelHexParser m_Parser;
    uint8_t m_nStatus;
    uint32_t m_nWordCount;
    uint32_t m_nRoutingState;
    uint32_t m_nNextRoutingState;
    // Node collection.
    uint8_t m_bStartAfresh;
    uint8_t m_bNextStartsBlock;
    uint8_t m_bFirstPending[4];
    uint8_t m_bContinuation[4];
    uint32_t m_nCollectPort;
    uint32_t m_nToCollect;
    uint32_t m_nCollectIndex;
    uint32_t m_Collection[kNodeBlockWords];

private:
    void Clear();
    void ProcessTranslationHeader();
    int UseMLCsNodeConfig(const uint32_t* words, uint32_t count);
    void UnpackNodeBlock(uint32_t port);
    CDisplayDriver* m_pDriver;
};

#endif

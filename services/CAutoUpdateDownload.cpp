// Download of an offered firmware image in checked chunks, kept in the card's
// "DOWNLOADS" folder so that an interrupted download resumes.
#include <cstdio>
#include <cstring>

#include "comm/ip_printf.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/CAutoUpdateHttpContext.h"
#include "services/CAutoUpdateHttpHandler.h"
#include "services/CWebClientManager.h"
#include "services/MD5.h"
#include "system/Base64.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/CardMount.h"
#include "system/buffs.h"

void CAutoUpdateHttpHandler::DoHttpGetFileChunkHash(const unsigned char* data, uint32_t length, char* text)
{
    unsigned char digest[16];
    CalculateMD5(data, int32_t(length), digest);
    encode_base64(digest, text, 16);
}

uint32_t CAutoUpdateHttpHandler::FindFile(const char* name)
{
    FILESYSTEM_SD_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    if (g_FileSystem_SD.find(&info, name) == 0) {
        ip_printf("File found: \n\r");
        return info.size;
    }
    ip_printf("File not found -- creating \n\r");
    return 0;
}

UINT CAutoUpdateHttpHandler::SetDirectory(const char* name)
{
    UINT status = g_FileSystem_SD.cd("\\", &m_WorkingFolder);
    if (status != FX_SUCCESS)
        return status;
    FILESYSTEM_SD_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    if (g_FileSystem_SD.find(&info, name) != 0) {
        ip_printf("\rmaking dir\r\n");
        status = g_FileSystem_SD.mkdir(name);
        if (status != FX_SUCCESS)
            return status;
    } else {
        ip_printf("\rdir already exists\r\n");
    }
    char path[20];
    std::snprintf(path, sizeof path, "\\%s", name);
    return g_FileSystem_SD.cd(path, &m_WorkingFolder);
}

void CAutoUpdateHttpHandler::ClearDirectory(const char* name)
{
    if (!g_SystemManager.IsCardReady() || SetDirectory(name) != FX_SUCCESS)
        return;
    g_FileSystem_SD.rm("*");
}

int CAutoUpdateHttpHandler::RemoveFile(const char* name)
{
    return g_SystemManager.Remove_SDCard_File(name);
}

int CAutoUpdateHttpHandler::WriteChunk(const char* name)
{
    if (m_bFileOnCard)
        return g_SystemManager.Append_SDCard_File(name, m_ReplyBody, m_nContentLength, false);
    if (m_pImage) {
        std::memcpy(m_pImage + m_nBytesReceived, m_ReplyBody, m_nContentLength);
        return 0;
    }
    return 1;
}

uint32_t CAutoUpdateHttpHandler::NextBackOff(uint32_t previous) const
{
    uint32_t longest = m_pContext ? m_pContext->m_Metrics.m_nPollInterval : 0;
    if (longest < kFirstBackOff)
        longest = kFirstBackOff;
    if (previous == 0)
        return kFirstBackOff;
    return previous >= longest / 2 ? longest : previous * 2;
}

int CAutoUpdateHttpHandler::DoHttpGetFile(const char* name)
{
    CClock& clock = g_Peripheral.m_Clock;
    const uint32_t offered = uint32_t(m_Request.m_nFileSize < 0 ? 0 : m_Request.m_nFileSize);
    const long flashFree = mon_tfsctrl(TFS_MEMAVAIL, 0, 0);
    if (m_Request.m_nFileSize < 0 || flashFree < 0 || offered > uint32_t(flashFree) || offered >= BUFFER1_SIZE)
        return 0;
    // Firmware comes only from a signed session.
    if (!m_bSigningOn)
        return 0;
    m_nBytesReceived = 0;
    m_bFileOnCard = 0;
    m_pImage = nullptr;
    // A card that takes no new data holds no download: buffer 1 does, as
    // without a card.
    if (g_SystemManager.IsCardReady() && r7_card_use(&g_FileSystem_SD.m_Media).takesNewData &&
        SetDirectory("DOWNLOADS") == FX_SUCCESS) {
        m_nBytesReceived = FindFile(name);
        m_bFileOnCard = 1;
    } else {
        m_pImage = GetBuffer1();
        if (!m_pImage)
            return 0;
        std::memset(m_pImage, 0, BUFFER1_SIZE);
    }
    m_bImageReady = m_nBytesReceived >= offered ? 1 : 0;
    m_bDownloading = 1;
    struct tm today;
    std::memset(&today, 0, sizeof today);
    clock.GetLocalTime(&today, false);
    const uint32_t start = m_Request.GetTodaysStartTimestamp(today);
    char text[300];
    std::snprintf(text, sizeof text, "Start Timestamp: %d", int(start));
    g_Log.AddEntry(24, text, nullptr);

    unsigned retries = 0;
    uint32_t backOff = 0;  // seconds waited after the last failed chunk exchange
    // A card that needs a check refuses to extend a file whose chain it
    // cannot vouch for, the same way every time: the download starts over
    // from its first byte where the card can take it, once in a new file
    // (new clusters are allowed), else in buffer 1 as without a card.
    bool startedOver = false;
    const auto startOver = [&](int written) {
        // A card not ready, a read or write the card failed or a full card
        // may pass: the same chunk is asked for again as on a sound card.
        if (!m_bFileOnCard || r7_card_use(&g_FileSystem_SD.m_Media).sound || written == 1 ||
            written == FX_IO_ERROR || written == FX_NO_MORE_SPACE || written == FX_MEDIA_NOT_OPEN)
            return false;
        bool newFile = false;
        if (!startedOver && RemoveFile(name) == 0) {
            FILESYSTEM_SD_FILE_INFO info;
            std::memset(&info, 0, sizeof info);
            newFile = g_FileSystem_SD.find(&info, name) != 0;  // its entry went
        }
        startedOver = true;
        if (!newFile) {
            m_pImage = GetBuffer1();
            if (!m_pImage)
                return false;
            std::memset(m_pImage, 0, BUFFER1_SIZE);
            m_bFileOnCard = 0;
        }
        ip_printf("Download starts over %s\r\n", newFile ? "in a new file" : "in memory");
        m_nBytesReceived = 0;
        return true;
    };
    while (!m_bImageReady) {
        const uint32_t now = uint32_t(clock.GetLocalTime(false));
        const uint32_t spent = uint32_t(now - start);
        if (spent > uint32_t(m_Request.m_nUpdateDuration)) {
            g_Log.AddEntry(24, const_cast<char*>("Firmware Update Duration Expired"), nullptr);
            if (m_pImage) {
                m_pImage = nullptr;
                PutBuffer1();
            }
            m_bDownloading = 0;
            return 0;
        }
        g_WebClientManager.m_nActivityTime = now;
        if (!DoHttpGetFileChunk()) {
            // The service did not answer or its answer was refused: the same
            // bytes are asked for again after a wait that doubles from the
            // shortest up to the poll period, ending with the allowance.
            backOff = NextBackOff(backOff);
            const uint32_t left = uint32_t(m_Request.m_nUpdateDuration) - spent + 1;
            tx_thread_sleep(ULONG(backOff < left ? backOff : left) * TX_TIMER_TICKS_PER_SECOND);
            continue;
        }
        backOff = 0;
        char hash[32];
        DoHttpGetFileChunkHash(m_ReplyBody, m_nContentLength, hash);
        // A chunk is kept only when the service signed its reply, its hash
        // agrees and it brings bytes within the offered size.  A chunk of no
        // bytes fails like a wrong one: asked for again it would come back
        // empty for as long as the service keeps sending nothing.
        bool good = m_bReplyVerified && std::strcmp(hash, m_szChunkHash) == 0 && m_nContentLength > 0 &&
                    uint64_t(m_nBytesReceived) + m_nContentLength <= offered;
        if (good) {
            const int written = WriteChunk(name);
            if (written == 0) {
                m_nBytesReceived += m_nContentLength;
                retries = 0;
                if (m_nBytesReceived >= offered)
                    m_bImageReady = 1;
                continue;
            }
            ip_printf("ERROR WRITING CHUNK\r\n");
            if (startOver(written)) {
                retries = 0;
                continue;
            }
        }
        if (retries >= 2)
            break;
        ++retries;
        tx_thread_sleep(50);
    }
    if (m_bImageReady) {
        if (m_bFileOnCard) {
            m_pImage = GetBuffer1();
            if (m_pImage) {
                std::memset(m_pImage, 0, BUFFER1_SIZE);
                m_nBytesReceived = uint32_t(g_SystemManager.OpenFileToBuffer(name, m_pImage, BUFFER1_SIZE));
            } else {
                m_bImageReady = 0;
            }
        }
        if (m_bImageReady) {
            char hash[32];
            DoHttpGetFileChunkHash(m_pImage, m_nBytesReceived, hash);
            if (std::strcmp(hash, m_Request.m_szFileHash) != 0) {
                m_bImageReady = 0;
                RemoveFile(name);
            } else if (!DoConfirmFirmwareFile(m_pImage, m_nBytesReceived)) {
                m_bImageReady = 0;
            }
        }
    }
    m_bDownloading = 0;
    if (!m_bImageReady) {
        std::snprintf(text, sizeof text, "AU Download Err - %s, hs= %s @ %d", m_Request.m_szFileName,
                      m_Request.m_szFileHash, int(m_nBytesReceived));
        g_Log.AddEntry(24, text, nullptr);
        if (m_pImage) {
            m_pImage = nullptr;
            PutBuffer1();
        }
        return 0;
    }
    return 1;
}

// K27 controller commands that act on the display, the schedule, the sign's
// brightness, the clock, colour calibration and module-link boot-loading.
// Each validates its arguments, calls the owning subsystem and reports a
// status; no command retries.
#include "comm/CK27ApplicationLayer.h"

#include <cstring>

#include "comm/K27Fields.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemFile.h"
#include "system/CSystemManager.h"
#include "system/FileNameCheck.h"
#include "system/SystemFileStore.h"
#include "system/buffs.h"
#include "system/fx_sd_card_driver.h"

namespace {

const uint8_t kModeDefragmenting = 3;
const uint8_t kModeCalibration = 11;
const uint8_t kModeBootloading = 16;
const uint8_t kCalibrationFrame = 2;

bool ValidColour(unsigned char flags)
{
    const unsigned char colour = flags & 0x0F;
    return colour == 1 || colour == 2 || colour == 4 || colour == 8;
}

// "SYSTEM.XML" after a change, stored before the change is answered,
// whatever transfer is open on any port (the file has an area of its own):
// true when the next start reads it (flash, and the card's copy or none).
bool RewriteSystemFile() { return g_SystemFile.StoreSetting() == 1; }
// The state in force before a change that could not be stored, written
// back: no setting of its own.
void RestoreSystemFile() { g_SystemFile.ToFile(nullptr, 0); }

// The sign's brightness as it was before a change that could not be stored.
struct LightState {
    explicit LightState(const CLight& l)
        : automatic(l.m_bAutomatic), manual(l.m_nManualLevel), thermal(l.m_nThermalLevel),
          virtualLevel(l.m_nVirtualBrightness)
    {
    }
    void Restore(CLight& l) const
    {
        l.m_bAutomatic = automatic;
        l.m_nManualLevel = manual;
        l.m_nThermalLevel = thermal;
        l.m_nVirtualBrightness = virtualLevel;
    }
    uint8_t automatic, manual, thermal, virtualLevel;
};

// Keeps "SYSTEM.XML" of the card in the flash file system before the card
// is formatted.  Read through the system files' own area, never buffer 1: a
// send open on another port holds that for as long as its client keeps the
// send open, and the reset would wait for it (and format the card long
// after its client gave up).  A card copy that is not read whole, or is not
// one well-formed document, leaves the flash copy as it is; so does a flash
// copy marked as newer than the card's (a setting the card missed, which the
// start after the format would otherwise never see).
void SaveSystemFileToFlash()
{
    unsigned char* area = GetSystemFileBuffer();
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (!r7_flash_newer_than_card("SYSTEM.XML") &&
        fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>("SYSTEM.XML"), FX_OPEN_FOR_READ) ==
        FX_SUCCESS) {
        const ULONG size = file.fx_file_current_file_size;
        ULONG got = 0;
        const bool read = size > 0 && size <= SYSFILE_BUFFER_SIZE &&
                          fx_file_read(&file, area, size, &got) == FX_SUCCESS && got == size;
        fx_file_close(&file);
        if (read && r7_xml_whole(reinterpret_cast<const char*>(area), got))
            mon_tfsadd("SYSTEM.XML", "", "", area, static_cast<int>(got));
    }
    PutSystemFileBuffer();
}

}  // namespace

void CK27ApplicationLayer::R7CmndResetDisplay(unsigned char* request)
{
    if (g_Display.displayMode == kModeDefragmenting) {
        Reply(11, K27_BUSY);
        return;
    }
    const unsigned char blank = request[2];
    const unsigned char clear = request[3];
    FileRxTimeoutHandler();
    // Another port's transfer on this thread is still open: its card is not
    // formatted under it.
    if (clear != 0 && TransferHeldByThisThread()) {
        Reply(11, K27_BUSY);
        return;
    }
    unsigned char status = K27_DONE;
    if (clear == 0) {
        if (sd_card_is_card_present())
            fx_media_flush(&g_FileSystem_SD.m_Media);
    } else {
        g_PlaylistManager.RemoveAllEntries();
        g_ScheduleManager.StopSchedule();
        if (sd_card_is_card_present()) {
            SaveSystemFileToFlash();
            // A format the card refuses leaves its files in place: the client
            // is told the clear failed rather than done.  The playlist, the
            // flash content and the restart go ahead as asked.
            if (sd_card_format(&g_FileSystem_SD.m_Card) != 0)
                status = K27_FAILED;
        }
        mon_tfsunlink("TIMER.XML");
        static const char* const kContent[] = {".R7M", ".R7S", ".OGR", ".OMS", ".OSC"};
        struct tfshdr* h = mon_tfsnext(nullptr);
        for (; h; h = mon_tfsnext(h)) {
            bool remove = false;
            if (clear & 1) {
                remove = strcmp(h->name, "PLAYLIST.XML") == 0;
                for (const char* suffix : kContent)
                    remove = remove || K27EndsWithText(h->name, suffix);
            }
            if (clear & 2)
                remove = remove || K27EndsWithText(h->name, ".FNT");
            if (remove) {
                char name[TFSNAMESIZE + 1];
                strncpy(name, h->name, TFSNAMESIZE);
                name[TFSNAMESIZE] = '\0';
                mon_tfsunlink(name);
            }
        }
    }
    Reply(11, status);
    tx_thread_sleep(100);
    g_Display.Reset(blank);
}

void CK27ApplicationLayer::R7CmndRunSchedule(unsigned char* request)
{
    unsigned char status = K27_DONE;
    if (g_Display.displayMode == kModeDefragmenting) {
        status = K27_BUSY;
    } else if (request[2] != 0 || !IsSafeRequestFileName(request + 3, kNameField, false)) {
        status = K27_REFUSED;
    } else if (TransferHeldByThisThread() || !GetBuffer1Within(kBufferWaitTicks)) {
        // The document is read through buffer 1, which a transfer holds (on
        // this thread or another port, for as long as its client keeps it):
        // refused as busy, the running schedule unchanged.
        status = K27_BUSY;
    } else {
        char name[kNameField + 1];
        memcpy(name, request + 3, kNameField);
        name[kNameField] = '\0';
        StoredRequestFileName(name);
        // A document that does not load is refused: the schedule that ran
        // goes on, and "SYSTEM.XML" keeps naming it.  One that runs but
        // cannot be stored for the next start is not answered done: the
        // document that ran before is gone, so the run cannot be undone,
        // and the client is told of the write that failed.
        if (!g_ScheduleManager.RunSchedule(name))
            status = K27_FAILED;
        else if (!RewriteSystemFile())
            status = K27_NO_ROOM;
        PutBuffer1();
    }
    Reply(12, status);
}

// A change answered done is stored first; one that cannot be stored is
// undone and refused as busy.
void CK27ApplicationLayer::R7CmndSetDimming(unsigned char* request)
{
    unsigned char status = K27_DONE;
    CLight& light = g_Peripheral.m_Light;
    const LightState before(light);
    if (g_Display.displayMode == kModeDefragmenting) {
        status = K27_BUSY;
    } else if (!light.SetMode(request[2] != 0, request[3], false)) {
        status = K27_BAD_ARGUMENT;
    } else if (!RewriteSystemFile()) {
        before.Restore(light);
        RestoreSystemFile();
        status = K27_BUSY;
    }
    Reply(14, status);
}

void CK27ApplicationLayer::R7CmndSetTime(unsigned char* request)
{
    unsigned char status = K27_DONE;
    if (g_Display.displayMode == kModeDefragmenting)
        status = K27_BUSY;
    else if (request[2] != 0)
        status = K27_REFUSED;
    else if (g_Peripheral.m_Clock.m_nConfiguredSource == 4)
        status = K27_TIME_FROM_GPS;
    else
        g_Peripheral.m_Clock.SetGMTime(read_le32(request + 3));
    Reply(15, status);
}

void CK27ApplicationLayer::R7CmndSetDisplayMode(unsigned char* request)
{
    if (g_Display.displayMode == kModeDefragmenting) {
        Reply(16, K27_BUSY);
        return;
    }
    const unsigned char mode = request[2];
    const unsigned char oldMode = g_Display.displayMode;
    const unsigned char oldPattern = g_Display.testPattern;
    const unsigned char oldSource = g_Display.modeSource;
    g_Display.m_DisplayDriver.Set_2x14_Face_Cal_Enable(mode == kModeCalibration ? 1 : 0);
    // The source line is logged only for a change that is kept.
    g_Display.SetMode(mode, request[3], 1, false);
    if (mode != kModeDefragmenting && !RewriteSystemFile()) {
        // not stored: the mode in force before comes back
        g_Display.m_DisplayDriver.Set_2x14_Face_Cal_Enable(oldMode == kModeCalibration ? 1 : 0);
        g_Display.SetMode(oldMode, oldPattern, oldSource, false);
        g_Display.testPattern = oldPattern;
        RestoreSystemFile();
        Reply(16, K27_BUSY);
        return;
    }
    if (mode != oldMode && mode != 8 && mode != 14)
        g_Display.LogModeSource(1);
    Reply(16, K27_DONE);
}

void CK27ApplicationLayer::R7CmndGetRunningMsgName(unsigned char*)
{
    unsigned char reply[kRunningNameReplySize] = {};
    reply[0] = 0x80;
    reply[1] = 23;
    unsigned long id = 0;
    const char* name = g_Display.GetCurrentMessageName(&id);
    size_t length = strnlen(name, kNameField - 1);
    memcpy(reply + 3, name, length);
    K27Put32(reply + 113, static_cast<uint32_t>(id));
    K27Put16(reply + 117, g_Display.shownFrame);
    SendReply(reply, sizeof reply);
}

void CK27ApplicationLayer::R7CmndCursorControl(unsigned char* request)
{
    CCalibrate& calibrate = g_Display.m_Calibrate;
    calibrate.m_nCursorColumn = static_cast<int32_t>(read_le32(request + 3));
    calibrate.m_nCursorRow = static_cast<int32_t>(read_le32(request + 7));
    calibrate.m_nBlockWidth = read_le16(request + 11);
    calibrate.m_nBlockHeight = read_le16(request + 13);
    if (g_Display.displayMode == kModeCalibration)
        g_Display.patternCounter = 0xFFFF;
    Reply(27, K27_DONE);
}

void CK27ApplicationLayer::R7CmndManualCalibrate(unsigned char* request)
{
    const unsigned char flags = request[2];
    const unsigned char face = request[3];
    if (!ValidColour(flags)) {
        Reply(28, K27_BAD_ARGUMENT);
        return;
    }
    CCalibrate& calibrate = g_Display.m_Calibrate;
    unsigned char status = K27_DONE;
    if (g_Display.calibrationState == kCalibrationFrame) {
        status = K27_CALIBRATING;
    } else if (!(flags & 0x10)) {
        calibrate.SetFace(face, true);
        g_Display.m_DisplayDriver.Mark_2x14_Face_Num_Cal_Invalid(face);
        g_Display.m_DisplayDriver.Set_2x14_Face_Cal_Enable(static_cast<uint16_t>(face + 1));
        calibrate.m_nKind = flags & 0x0F;
        g_Display.WriteManualCalData(request[4], request[5], request[6], !(flags & 0x40));
        g_Display.calibrationState = kCalibrationFrame;
    }
    if (flags & 0x30) {
        calibrate.m_nKind = flags & 0x0F;
        if (!calibrate.SaveCalData())
            status = K27_FAILED;
    }
    Reply(28, status);
}

void CK27ApplicationLayer::R7CmndFileCalibrate(unsigned char* request, unsigned long length)
{
    const unsigned char flags = request[2];
    const unsigned char face = request[3];
    if (!ValidColour(flags)) {
        Reply(29, K27_BAD_ARGUMENT);
        return;
    }
    const unsigned long field = length > 4 ? length - 4 : 0;
    if (!IsSafeRequestFileName(request + 4, field > static_cast<unsigned long>(kNameField) ? static_cast<unsigned long>(kNameField) : field, false)) {
        Reply(29, K27_REFUSED);
        return;
    }
    StoredRequestFileName(reinterpret_cast<char*>(request + 4));
    CCalibrate& calibrate = g_Display.m_Calibrate;
    unsigned char status = K27_DONE;
    if (g_Display.calibrationState == kCalibrationFrame) {
        status = K27_CALIBRATING;
    } else if (!(flags & 0x10)) {
        const char* name = reinterpret_cast<const char*>(request + 4);
        calibrate.m_nSavedMode = g_Display.displayMode;
        calibrate.m_nKind = flags;
        calibrate.SetFace(face, true);
        g_Display.m_DisplayDriver.Mark_2x14_Face_Num_Cal_Invalid(face);
        if (calibrate.LoadCalFile(name, K27EndsWith(name, "CAL"), false) <= 0)
            status = K27_FAILED;
        else
            g_Display.calibrationState = kCalibrationFrame;
    }
    if (flags & 0x30) {
        if (!calibrate.SaveCalData())
            status = K27_FAILED;
    }
    Reply(29, status);
}

void CK27ApplicationLayer::R7CmndDeviceBootload(unsigned char* request, unsigned long length)
{
    unsigned char status;
    const unsigned long field = length > 5 ? length - 5 : 0;
    if (g_Display.displayMode == kModeBootloading) {
        status = K27_BOOTLOAD_RUNNING;
    } else if (TransferHeldByThisThread() && g_SystemManager.IsCardReady()) {
        // a card image is read through buffer 1, which this thread may not
        // wait for while it holds a transfer
        status = K27_BUSY;
    } else if (request[3] != 0xFF || request[4] != 0xFF ||
               !IsSafeRequestFileName(request + 5, field > static_cast<unsigned long>(kNameField) ? static_cast<unsigned long>(kNameField) : field, false)) {
        status = K27_REFUSED;
    } else {
        StoredRequestFileName(reinterpret_cast<char*>(request + 5));
        const int32_t result = static_cast<int32_t>(
            g_Display.m_DisplayDriver.m_Bootload.Bootload_Device(reinterpret_cast<const char*>(request + 5),
                                                                  (request[2] & 1) != 0));
        status = result > 0 ? K27_DONE : (result == 0 ? K27_BOOTLOAD_NOTHING : K27_FAILED);
    }
    Reply(30, status);
}

void CK27ApplicationLayer::R7CmndSetCalibrationFaceNum(unsigned char* request)
{
    const unsigned char face = request[3];
    if (face >= g_Display.faceCount) {
        Reply(32, K27_BAD_ARGUMENT);
        return;
    }
    g_Display.m_DisplayDriver.Set_2x14_Face_Cal_Enable(static_cast<uint16_t>(face + 1));
    g_Display.m_DisplayDriver.Mark_2x14_Face_Num_Cal_Invalid(face);
    Reply(32, K27_DONE);
}

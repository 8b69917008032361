// Fuzz target: any bytes as an AVI file on the card.  The kernel is booted
// once per process with one worker thread and a RAM card on the file
// service's media; each input is written to the card as "FUZZ.AVI", opened
// through the media parser and read frame by frame, then deleted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board_host.h"
#include "display/CImage.h"
#include "display/CMediaParser.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

const unsigned long kSectors = 8192;  // a 4 MB card
std::vector<uint8_t> g_disk;
// Eight sectors of working memory, used first for formatting and then by the open media, which
// keeps using it.
unsigned char g_mediaMemory[512 * 8];

// FileX calls this for each request on the card. The status starts as success, so requests that
// move no data simply succeed.
void ram_card(FX_MEDIA* media)
{
    media->fx_media_driver_status = FX_SUCCESS;
    const bool boot = media->fx_media_driver_request == FX_DRIVER_BOOT_READ ||
                      media->fx_media_driver_request == FX_DRIVER_BOOT_WRITE;
    // Boot requests mean sector 0, one sector long, as the card is formatted with no hidden
    // sectors.
    const ULONG first = boot ? 0 : media->fx_media_driver_logical_sector;
    const ULONG count = boot ? 1 : media->fx_media_driver_sectors;
    // Sector 8191 with count 1 ends exactly at the disk's size and passes; count 2 is refused.
    if (static_cast<uint64_t>(first + count) * 512 > g_disk.size()) {
        media->fx_media_driver_status = FX_IO_ERROR;
        return;
    }
    switch (media->fx_media_driver_request) {
    case FX_DRIVER_READ:
    case FX_DRIVER_BOOT_READ:
        memcpy(media->fx_media_driver_buffer, &g_disk[first * 512], count * 512);
        break;
    case FX_DRIVER_WRITE:
    case FX_DRIVER_BOOT_WRITE:
        memcpy(&g_disk[first * 512], media->fx_media_driver_buffer, count * 512);
        break;
    default:
        break;
    }
}

TX_THREAD g_worker;
unsigned char g_stack[64 * 1024];
TX_SEMAPHORE g_go;
// Borrowed from the fuzzer for one call, so the worker must be done with the input before
// LLVMFuzzerTestOneInput returns.
const uint8_t* g_data;
size_t g_size;

// Runs on the worker before its first wait. The ready flag is set last, once the media is open and
// repaired, because the AVI parser refuses a card that is not ready.
void mount_card()
{
    g_disk.assign(kSectors * 512, 0);
    FX_MEDIA scratch;
    memset(&scratch, 0, sizeof scratch);
    fx_media_format(&scratch, ram_card, nullptr, g_mediaMemory, sizeof g_mediaMemory, const_cast<CHAR*>("SDCARD"), 2,
                    512, 0, kSectors, 512, 8, 1, 1);
    memset(&g_FileSystem_SD.m_Media, 0, sizeof g_FileSystem_SD.m_Media);
    if (fx_media_open(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("SD CARD"), ram_card, nullptr, g_mediaMemory,
                      sizeof g_mediaMemory) != FX_SUCCESS)
        abort();
    // A card takes new files only once the start's repair has walked it.
    if (fx_media_lost_clusters_free(&g_FileSystem_SD.m_Media, nullptr) != FX_SUCCESS)
        abort();
    g_SystemManager.m_bCardReady = 1;
}

void play_one_input()
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    CHAR* name = const_cast<CHAR*>("FUZZ.AVI");
    fx_file_create(media, name);
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) != FX_SUCCESS)
        abort();
    if (g_size > 0)
        fx_file_write(&file, const_cast<uint8_t*>(g_data), static_cast<ULONG>(g_size));
    // Closed before the parser opens the same name, so the directory entry already holds the final
    // size.
    fx_file_close(&file);
    {
        // Static, so the 49152 bytes are allocated once and keep the pixels of earlier inputs.
        static std::vector<uint8_t> pixels(64 * 256 * 3);  // the sign's frame
        CImage image;
        image.pixels = pixels.data();
        image.SetName("FUZZ.AVI");
        // Destroyed at the end of this block, before the delete below, which fails on a file still
        // open.
        CMediaParser parser;
        unsigned long playTicks = 0, frameTicks = 0;
        unsigned char result = parser.LoadMedia(6, &image, playTicks, frameTicks, nullptr, 0);
        // 0 means more frames follow and 11 a refused item, so both go on; 13, the last frame,
        // stops. At most 63 further items are read, which bounds the time for one input.
        for (unsigned long index = 1; index < 64 && (result == 0 || result == 11); ++index)
            result = parser.LoadFrame(index, &image, frameTicks);
        // Asks for frame 0 whatever came before, even after a refused load or once the video was
        // closed.
        parser.LoadFrame(0, &image, frameTicks);
    }
    if (fx_file_delete(media, name) != FX_SUCCESS)
        abort();  // the parser left the video open
}

void worker(ULONG_PTR)
{
    mount_card();
    for (;;) {
        tx_semaphore_get(&g_go, TX_WAIT_FOREVER);
        play_one_input();
    }
}

void app_define(void*)
{
    // Created with count 0 before the thread that waits on it starts by itself.
    tx_semaphore_create(&g_go, const_cast<CHAR*>("fuzz input"), 0);
    tx_thread_create(&g_worker, const_cast<CHAR*>("fuzz worker"), worker, 0, g_stack, sizeof g_stack, 12, 12,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

void boot_once()
{
    static bool booted = false;
    if (booted)
        return;
    // Later inputs reuse the running kernel and the mounted card, so each input must leave the
    // card without its file.
    booted = true;
    board_description_defaults();
    board_power_on();
    board_sd_attach(nullptr);
    board_sd_set_present(1);
    TX_HOST_CONFIG config;
    tx_host_config_init(&config);
    if (tx_host_boot(app_define, &config) != 0)
        abort();
    atexit(tx_host_shutdown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    boot_once();
    g_data = data;
    g_size = size;
    // Wakes the worker for one input; the run then returns when it waits again. Any result but OK,
    // such as an input that does not finish, aborts and is reported as a crash.
    tx_semaphore_put(&g_go);
    if (tx_host_run_until_idle(1000000) != TX_HOST_RUN_OK)
        abort();
    return 0;
}

/*
 * Runs each test scenario as threads of a simulated kernel inside the test program, with the boot
 * monitor's flash in a temporary folder and the SD card in a vector of bytes. RunInKernel stores
 * the body, boots the kernel and waits; AppDefine sets up memory, locks and the first thread, and
 * ThreadEntry runs the body and takes the card out when it returns. The card calls share one disk
 * vector, one cache area and the firmware's own media, so a single card is in at a time. Inserting
 * or remounting makes FileX read its state anew from the disk bytes, which outlive each mount.
 */
#include "SystemTestEnv.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fx_api.h"
#include "board_host.h"
#include "mon_host.h"
#include "sd_logic.h"
#include "display/CPlaylistManager.h"
#include "schedule/CScheduleManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/CardMount.h"
#include "system/buffs.h"
#include "tx_api.h"
#include "tx_host.h"

// ---- boot-monitor calls: the firmware's own, with two failures the tests
// can switch on (the programs link with -Wl,--wrap for these two calls) ----

namespace {
// Names stay in the set until FailFlashAdd takes them out; neither a new board nor a new kernel
// run clears them.
std::set<std::string> g_failAdd;
int g_ipmodFailure = 0;
bool g_cardPresent = false;
// Media of earlier tests that were not taken out, or that a restart stopped
// in use (they cannot be closed then): they stay as they were, like the rest
// of the memory of those runs, and are never destroyed.
std::vector<FX_MEDIA>& g_abandonedMedia = *new std::vector<FX_MEDIA>;
}

extern "C" {
int __real_mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size);
int __real_mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size);

// The linker sends calls of mon_tfsadd here, and the __real_ name reaches the monitor's own
// function. A refused store returns before the monitor is called, so the flash keeps what it held.
int __wrap_mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size)
{
    if (g_failAdd.count(name))
        return TFSERR_FLASHFULL;
    return __real_mon_tfsadd(name, info, flags, data, size);
}
int __wrap_mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size)
{
    if (g_ipmodFailure)
        return g_ipmodFailure;
    return __real_mon_tfsipmod(name, data, offset, size);
}
}

void FailFlashIpmod(int result) { g_ipmodFailure = result; }

void FailFlashAdd(const char* name, bool fail)
{
    if (fail)
        g_failAdd.insert(name);
    else
        g_failAdd.erase(name);
}

// ---- board folder ----------------------------------------------------------

namespace {
// Empty until the first FreshBoard, which is how the clean-up knows there is no folder to delete.
std::string g_board;
bool g_monUp = false;
}

const std::string& BoardFolder() { return g_board; }

namespace {
// Runs at program exit. The monitor is shut down before the folder it works on is deleted.
void RemoveLastBoard()
{
    if (g_monUp)
        MonHostShutdown();
    g_monUp = false;
    if (!g_board.empty())
        system(("rm -rf '" + g_board + "'").c_str());
}

// Expects g_board to name an existing folder and no monitor to be running; both callers shut a
// running one down first.
void StartMonitor()
{
    MonHostConfig cfg;
    cfg.factoryClock = 1710000000;  // fixed board clock
    if (!MonHostInit(g_board, cfg))
        abort();
    monConnect(MON_ENTRY_ADDRESS, nullptr, nullptr);
    g_monUp = true;
}
} // namespace

void RestartMonitor()
{
    if (g_monUp)
        MonHostShutdown();
    StartMonitor();
}

void FreshBoard()
{
    static bool s_cleanupSet = false;
    // FreshBoard runs many times in a program, but the exit handler is registered once: it reads
    // g_board when it runs, so it deletes the latest folder, and the earlier ones are deleted
    // below.
    if (!s_cleanupSet) {
        atexit(RemoveLastBoard);
        s_cleanupSet = true;
    }
    if (g_monUp)
        MonHostShutdown();
    if (!g_board.empty())
        system(("rm -rf '" + g_board + "'").c_str());
    // A writable array, because mkdtemp puts the chosen name over the X's in place.
    char tmpl[] = "/tmp/r7sys-XXXXXX";
    g_board = mkdtemp(tmpl);
    StartMonitor();
    // the board: its own devices and the SD logic with an empty slot (the
    // card's files live on a RAM disk mounted by InsertCard)
    board_sd_detach();
    board_description_defaults();
    board_power_on();
    board_sd_attach(nullptr);
}

// ---- kernel ---------------------------------------------------------------

namespace {
// A thread's entry argument is its index here. Index 0 is the body given to RunInKernel, the
// others come from SpawnThread.
std::vector<std::function<void()>> g_bodies;
unsigned char* g_memory = nullptr;
size_t g_memoryUsed = 0;

bool g_realTime = false;

// The return of body 0 ends the scenario even if spawned threads still run: the card is closed
// under them, so a body whose helpers use the card must wait for them first. On virtual time the
// run then ends by itself once everything is idle.
void ThreadEntry(ULONG_PTR index)
{
    g_bodies[index]();
    if (index == 0) {
        RemoveCard();  // the card's media is closed inside the kernel run
        if (g_realTime)
            tx_host_request_stop(1);  // the timed devices never let it idle
    }
}

// Makes the thread for the body pushed last, so the push must come before this call. Stacks are
// cut one after another from the kernel's memory: the third thread's begins at 2 * 65,536 =
// 131,072 bytes. Sixteen threads fill both tables and take 1 MB of the 4 MB that RunInKernel asks
// for.
void CreateThread(unsigned prio)
{
    static TX_THREAD threads[16];
    static const char* names[16] = {"test 0", "test 1", "test 2", "test 3", "test 4", "test 5", "test 6", "test 7",
                                    "test 8", "test 9", "test 10", "test 11", "test 12", "test 13", "test 14", "test 15"};
    size_t index = g_bodies.size() - 1;
    const size_t stack = 64 * 1024;
    void* mem = g_memory + g_memoryUsed;
    g_memoryUsed += stack;
    // The control blocks are static and still hold the previous run's state.
    memset(&threads[index], 0, sizeof threads[index]);
    tx_thread_create(&threads[index], const_cast<CHAR*>(names[index]), ThreadEntry, index, mem, stack, prio, prio,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

// AppDefine is handed nothing but the memory, so RunInKernel leaves the first priority and the
// init function in these variables before it boots.
unsigned g_firstPrio = 10;
unsigned long g_tickLimit = 1000000;
std::function<void()> g_init;

// Runs in initialisation context, before any thread. The buffers and locks come first so that init
// and the threads find them made, and the memory count starts again at 0 for each boot.
void AppDefine(void* memory)
{
    g_memory = static_cast<unsigned char*>(memory);
    g_memoryUsed = 0;
    InitBuffers();
    CreateStartupMutexes();
    if (g_init)
        g_init();
    CreateThread(g_firstPrio);
}
} // namespace

void CreateStartupMutexes()
{
    // TX_INHERIT raises a low-priority holder to the priority of the highest thread waiting, so a
    // middle-priority thread cannot hold up the waiter.
    tx_mutex_create(&g_SystemManager.m_MirrorMutex, const_cast<CHAR*>("Mirror Mutex"), TX_INHERIT);
    tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
    tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
}

void SetKernelTickLimit(unsigned long ticks) { g_tickLimit = ticks; }

// The thread starts at once. A lower number is a higher priority, so from a body at 10 a thread
// spawned at 5 runs until it first blocks before this call returns, while one at 15 waits for the
// body to block.
void SpawnThread(const std::function<void()>& body, unsigned prio)
{
    g_bodies.push_back(body);
    CreateThread(prio);
}

void RunInKernel(const std::function<void()>& body, unsigned prio, const std::function<void()>& init)
{
    g_init = init;
    // A monitor already up is kept, and with it the flash files of earlier runs. A test that needs
    // an empty flash calls FreshBoard first.
    if (!g_monUp)
        FreshBoard();
    g_bodies.clear();
    g_bodies.reserve(16);  // running bodies must not move
    g_bodies.push_back(body);
    g_firstPrio = prio;
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.memory_size = 4 * 1024 * 1024;
    cfg.virtual_time = g_realTime ? 0 : 1;
    if (tx_host_boot(AppDefine, &cfg) != 0) {
        fprintf(stderr, "kernel boot failed\n");
        abort();
    }
    const int result = g_realTime ? tx_host_run_forever() : tx_host_run_until_idle(g_tickLimit);
    if (result == TX_HOST_RUN_HUNG) {
        // The thread is still inside the body, on this test's variables:
        // nothing can go on safely.
        fprintf(stderr, "a kernel thread of the test did not come back to the kernel; the test cannot go on\n");
        abort();
    }
    tx_host_shutdown();
}

void RunInKernelRealTime(const std::function<void()>& body, unsigned prio, const std::function<void()>& init)
{
    // Both RunInKernel and ThreadEntry read the flag, the latter when the body returns, so it must
    // stay set until the whole run is over.
    g_realTime = true;
    RunInKernel(body, prio, init);
    g_realTime = false;
}

// ---- SD card on a RAM disk ------------------------------------------------

namespace {
// The card's bytes. They stay when the card is removed, which is what lets ReinsertCard mount the
// same card again.
std::vector<unsigned char> g_disk;
// FileX's sector cache, eight sectors of 512 bytes. A write may wait here, so g_disk can lag
// behind what a test has written until the media is flushed or closed.
unsigned char g_mediaMemory[512 * 8];
std::function<void(unsigned long, const unsigned char*, unsigned long)> g_writeTap;
// Grows for the whole program and leaves out failed reads; a test compares the values before and
// after a step.
unsigned long long g_sectorsRead = 0;
// The value ~0UL stands for no failing sector, as no card here is that large.
unsigned long g_failedRead = ~0UL;
unsigned long g_lockSector = ~0UL;  // the folder sector InsertLockedCard failed
ULONG g_cardSerial = 0;              // the serial number of the card in (its CID)

// A card of its own: the identification register a driver reads at the
// card's first command, with a serial number no other card has (and no
// maker: the RAM card reports none).
void NewCardIdentity()
{
    const ULONG cid[4] = {0, 0, ++g_cardSerial, 0};
    memcpy(g_FileSystem_SD.m_Card.cid, cid, sizeof cid);
}

// FileX puts its request in the media and reads the answer from the driver status. Success is set
// first, so requests that need no work on a RAM disk, such as initialising or flushing, pass
// through the default case. Boot requests carry no sector of their own: they mean one sector,
// number 0.
void RamDiskDriver(FX_MEDIA* media)
{
    media->fx_media_driver_status = FX_SUCCESS;
    switch (media->fx_media_driver_request) {
    case FX_DRIVER_READ:
    case FX_DRIVER_BOOT_READ: {
        ULONG first = media->fx_media_driver_request == FX_DRIVER_BOOT_READ ? 0 : media->fx_media_driver_logical_sector;
        ULONG count = media->fx_media_driver_request == FX_DRIVER_BOOT_READ ? 1 : media->fx_media_driver_sectors;
        // One bad sector fails the whole request: with sector 100 failing, a read of 4 sectors
        // from 98 covers 98 to 101 and returns nothing. Writes to that sector still work.
        if (g_failedRead >= first && g_failedRead < first + count) {
            media->fx_media_driver_status = FX_IO_ERROR;
            break;
        }
        memcpy(media->fx_media_driver_buffer, &g_disk[first * 512], count * 512);
        g_sectorsRead += count;
        break;
    }
    case FX_DRIVER_WRITE:
    case FX_DRIVER_BOOT_WRITE: {
        ULONG first = media->fx_media_driver_request == FX_DRIVER_BOOT_WRITE ? 0 : media->fx_media_driver_logical_sector;
        ULONG count = media->fx_media_driver_request == FX_DRIVER_BOOT_WRITE ? 1 : media->fx_media_driver_sectors;
        memcpy(&g_disk[first * 512], media->fx_media_driver_buffer, count * 512);
        // The tap is called after the bytes are stored and gets a pointer into the disk itself, so
        // a tap that keeps the data must copy it.
        if (g_writeTap)
            g_writeTap(first, &g_disk[first * 512], count);
        break;
    }
    default:
        break;
    }
}
} // namespace

void InsertCard(unsigned long sectors)
{
    // A card an earlier test of the program left in stays as it was.
    if (g_cardPresent && g_FileSystem_SD.m_Media.fx_media_id != 0)
        g_abandonedMedia.push_back(g_FileSystem_SD.m_Media);
    // A failing sector left by an earlier test would otherwise break the format or the mount.
    g_failedRead = ~0UL;
    g_disk.assign(sectors * 512, 0);
    NewCardIdentity();
    FX_MEDIA scratch;
    memset(&scratch, 0, sizeof scratch);
    // Two FAT copies, 512 root entries and 8 sectors to a cluster. The default 16,384 sectors give
    // 4,096-byte clusters, about 2,000 of them, few enough to make the card FAT12.
    fx_media_format(&scratch, RamDiskDriver, nullptr, g_mediaMemory, sizeof g_mediaMemory,
                    const_cast<CHAR*>("SDCARD"), 2, 512, 0, static_cast<ULONG>(sectors), 512, 8, 1, 1);
    memset(&g_FileSystem_SD.m_Media, 0, sizeof g_FileSystem_SD.m_Media);
    UINT status = r7_card_mount(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("SD CARD"), RamDiskDriver, nullptr,
                                g_mediaMemory, sizeof g_mediaMemory);
    if (status != FX_SUCCESS) {
        fprintf(stderr, "card open failed %u\n", status);
        abort();
    }
    g_cardPresent = true;
    board_sd_set_present(1);
    g_SystemManager.m_bCardReady = 1;
}

std::vector<unsigned char> CardImage() { return g_disk; }

// The media of a card still in is set aside without being closed, so data only in its cache is
// lost, as in a power cut. A failing sector set earlier stays in force.
void InsertCardImage(const std::vector<unsigned char>& image)
{
    if (g_cardPresent && g_FileSystem_SD.m_Media.fx_media_id != 0)
        g_abandonedMedia.push_back(g_FileSystem_SD.m_Media);
    g_disk = image;
    ReinsertCard();
}

void InsertCardCopy(const std::vector<unsigned char>& image)
{
    InsertCardImage(image);
    NewCardIdentity();
}

void SetCardWriteTap(const std::function<void(unsigned long, const unsigned char*, unsigned long)>& tap)
{
    g_writeTap = tap;
}

unsigned long long CardSectorsRead()
{
    return g_sectorsRead;
}

// Each write is copied as it arrives, since later writes change the disk under the pointer. Data
// still in FileX's cache when the body returns is not recorded, so a body that wants it flushes. A
// tap set before is replaced, and none is left after.
CardWrites RecordCardWrites(const std::function<void()>& body)
{
    CardWrites writes;
    SetCardWriteTap([&](unsigned long sector, const unsigned char* data, unsigned long count) {
        writes.emplace_back(sector, std::vector<unsigned char>(data, data + count * 512));
    });
    body();
    SetCardWriteTap(nullptr);
    return writes;
}

// The image must be the one taken just before the recording. With three writes and a count of 2
// the third is lost; a count past the end applies them all. A write to sector 5 lands at byte
// 2,560.
std::vector<unsigned char> ImageAfterWrites(std::vector<unsigned char> image, const CardWrites& writes, size_t count)
{
    for (size_t i = 0; i < count && i < writes.size(); ++i)
        std::copy(writes[i].second.begin(), writes[i].second.end(), image.begin() + writes[i].first * 512);
    return image;
}

// g_failedRead is left alone here, which lets ReinsertLockedCard make reads fail during this very
// mount.
void ReinsertCard()
{
    memset(&g_FileSystem_SD.m_Media, 0, sizeof g_FileSystem_SD.m_Media);
    if (r7_card_mount(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("SD CARD"), RamDiskDriver, nullptr, g_mediaMemory,
                      sizeof g_mediaMemory) != FX_SUCCESS) {
        fprintf(stderr, "card open failed\n");
        abort();
    }
    g_cardPresent = true;
    board_sd_set_present(1);
    g_SystemManager.m_bCardReady = 1;
}

namespace {

struct CardEntry {
    size_t at;           // the entry's bytes in the card's image
    ULONG firstCluster;  // the file's
    ULONG entryCluster;  // the cluster that holds the entry
};

CardEntry EntryOf(const char* name)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS) {
        fprintf(stderr, "no file %s to share a cluster with\n", name);
        abort();
    }
    // Cluster numbers begin at 2 where the data area starts: an entry 17 sectors into it, at 8
    // sectors to a cluster, is in cluster 17 / 8 + 2 = 4. This holds for a file inside a folder;
    // the root of a FAT12 or FAT16 card lies before the data area and has no cluster.
    const CardEntry entry = {size_t(file.fx_file_dir_sector) * 512 + file.fx_file_dir_offset,
                             file.fx_file_first_cluster,
                             (file.fx_file_dir_sector - media->fx_media_data_sector_start) /
                                     media->fx_media_sectors_per_cluster +
                                 2};
    fx_file_close(&file);
    return entry;
}

// The card again, the entry of `sharer` one byte long on `cluster`.
void ShareCluster(ULONG cluster, const char* sharer)
{
    // The image is a copy of the disk, so cached changes have to be written out before it is
    // taken.
    fx_media_flush(&g_FileSystem_SD.m_Media);
    const size_t at = EntryOf(sharer).at;
    std::vector<unsigned char> image = CardImage();
    // A FAT entry keeps the high half of its first cluster at bytes 20 and 21, the low half at 26
    // and 27 and the size at 28 to 31, low byte first. Cluster 0x12345 gives 0x45 and 0x23 at 26
    // and 27, and 0x01 and 0x00 at 20 and 21.
    image[at + 20] = static_cast<unsigned char>(cluster >> 16);
    image[at + 21] = static_cast<unsigned char>(cluster >> 24);
    image[at + 26] = static_cast<unsigned char>(cluster);
    image[at + 27] = static_cast<unsigned char>(cluster >> 8);
    image[at + 28] = 1;
    image[at + 29] = image[at + 30] = image[at + 31] = 0;
    InsertCardImage(image);
}

}  // namespace

void ShareFirstCluster(const char* owner, const char* sharer)
{
    ShareCluster(EntryOf(owner).firstCluster, sharer);
}

void ShareFolderCluster(const char* inFolder, const char* sharer)
{
    ShareCluster(EntryOf(inFolder).entryCluster, sharer);
}

void InsertLockedCard(unsigned long sectors)
{
    InsertCard(sectors);
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    fx_directory_create(media, const_cast<CHAR*>("A"));
    // The entry follows the folder's "." and ".." entries, 32 bytes each, so it lies in the
    // folder's first sector.
    fx_file_create(media, const_cast<CHAR*>("A\\F.TXT"));
    LockCardAt("A\\F.TXT");
}

void LockCardAt(const char* name, bool readsStayFailing)
{
    // Finding the entry needs working reads, so an earlier failure is lifted first. The new one is
    // set only after RemoveCard has closed the media, and g_lockSector keeps the sector for later
    // calls of ReinsertLockedCard.
    g_failedRead = ~0UL;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS) {
        fprintf(stderr, "no folder to lock the card with\n");
        abort();
    }
    const ULONG folderSector = file.fx_file_dir_sector;
    fx_file_close(&file);
    RemoveCard();
    g_lockSector = folderSector;
    ReinsertLockedCard(readsStayFailing);
}

void FailCardReadAt(const char* name, unsigned long offset)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS ||
        fx_file_seek(&file, offset) != FX_SUCCESS) {
        fprintf(stderr, "no byte %lu of %s to fail\n", offset, name);
        abort();
    }
    const ULONG clusterBytes = media->fx_media_sectors_per_cluster * media->fx_media_bytes_per_sector;
    // The seek leaves the file on the cluster that holds the offset. With 4,096-byte clusters,
    // offset 5,000 is in the file's second cluster, 904 bytes in, and 904 / 512 = 1 picks that
    // cluster's second sector.
    g_failedRead = media->fx_media_data_sector_start +
                   (file.fx_file_current_cluster - 2) * media->fx_media_sectors_per_cluster +
                   offset % clusterBytes / media->fx_media_bytes_per_sector;
    fx_file_close(&file);
}

void CardReadsWorkAgain() { g_failedRead = ~0UL; }

void ReinsertLockedCard(bool readsStayFailing)
{
    g_failedRead = g_lockSector;
    ReinsertCard();
    if (!readsStayFailing)
        g_failedRead = ~0UL;
}

void RemoveCard()
{
    // With no card in, nothing is closed, so a second call does no harm. When the close fails and
    // the media still carries an id, a copy is kept, as FileX still counts it as open.
    if (g_cardPresent && fx_media_close(&g_FileSystem_SD.m_Media) != FX_SUCCESS &&
        g_FileSystem_SD.m_Media.fx_media_id != 0)
        g_abandonedMedia.push_back(g_FileSystem_SD.m_Media);
    g_cardPresent = false;
    board_sd_set_present(0);
    g_SystemManager.m_bCardReady = 0;
}

bool CardFile(const char* name, std::string* text)
{
    text->clear();
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return false;
    char buf[4096];
    ULONG got = 0;
    // The last piece is usually short, so the count read decides what is added: 10,000 bytes
    // arrive as 4,096, 4,096 and 1,808.
    while (fx_file_read(&file, buf, sizeof buf, &got) == FX_SUCCESS && got > 0)
        text->append(buf, got);
    fx_file_close(&file);
    return true;
}

std::string CardText(const char* name)
{
    std::string text;
    return CardFile(name, &text) ? text : "<none>";
}

void CardWrite(const char* name, const std::string& text)
{
    // Deleting first keeps the tail of a longer old file from staying behind the new text; for a
    // missing file the delete just fails. The folders in the name must already exist.
    fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name));
    fx_file_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name));
    FX_FILE file;
    memset(&file, 0, sizeof file);
    fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE);
    fx_file_write(&file, const_cast<char*>(text.data()), text.size());
    fx_file_close(&file);
}

// Closing the media writes the cache to the disk bytes before they go to a temporary file for the
// command. The file is read back over the disk and mounted anew, because the command may have
// changed what FileX had in memory. The status stays -1 when the command could not be run or did
// not exit normally.
std::string CardTool(const std::string& command, int* rc)
{
    fx_media_close(&g_FileSystem_SD.m_Media);
    char path[] = "/tmp/r7card-XXXXXX";
    int fd = mkstemp(path);
    std::string output;
    int status = -1;
    if (fd >= 0 && write(fd, g_disk.data(), g_disk.size()) == static_cast<ssize_t>(g_disk.size())) {
        close(fd);
        fd = -1;
        // The braces make the redirection cover every command of a list, not just the last.
        std::string cmd = std::string("export CARD='") + path + "' MTOOLS_SKIP_CHECK=1; { " + command + "; } 2>&1";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                output.append(buf, n);
            status = pclose(p);
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(g_disk.data()), static_cast<std::streamsize>(g_disk.size()));
    }
    if (fd >= 0)
        close(fd);
    unlink(path);
    memset(&g_FileSystem_SD.m_Media, 0, sizeof g_FileSystem_SD.m_Media);
    if (r7_card_mount(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("SD CARD"), RamDiskDriver, nullptr, g_mediaMemory,
                      sizeof g_mediaMemory) != FX_SUCCESS) {
        fprintf(stderr, "card open failed after %s\n", command.c_str());
        abort();
    }
    if (rc)
        *rc = status;
    return output;
}

// ---- flash ----------------------------------------------------------------

bool FlashFile(const char* name, std::string* data)
{
    data->clear();
    struct tfshdr* h = MonHostTable()->tfsstat(name);
    if (!h)
        return false;
    std::vector<unsigned char> buf(h->rawsize + 16);
    int n = MonHostTable()->tfsopen(name, TFS_WHOLEFILE, buf.data());
    if (n < 0)
        return false;
    data->assign(reinterpret_cast<char*>(buf.data()), h->rawsize);
    return true;
}

std::string FlashText(const char* name)
{
    std::string data;
    return FlashFile(name, &data) ? data : "<none>";
}

// Goes through the monitor's table and not through mon_tfsadd, so a test can still put a file in
// place while FailFlashAdd refuses the firmware's stores of it.
void FlashWrite(const char* name, const std::string& data, const char* flags)
{
    MonHostTable()->tfsadd(name, nullptr, flags, reinterpret_cast<const unsigned char*>(data.data()),
                           static_cast<int>(data.size()));
}

void FlashRemove(const char* name) { MonHostTable()->tfsunlink(name); }

bool XmlWellFormed(const std::string& text)
{
    char path[] = "/tmp/r7xml-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return false;
    }
    close(fd);
    // The shell gives a nonzero status when xmllint is not installed, so the text then counts as
    // not well formed.
    int rc = system((std::string("xmllint --noout '") + path + "' 2>/dev/null").c_str());
    unlink(path);
    return rc == 0;
}

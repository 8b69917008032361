/*
 * Builds a simulated machine around each test and runs shell tools on card images beside it. SetUp
 * powers the board before it starts the monitor, then rebuilds the file system service; images are
 * made and attached next, and Run boots a kernel whose one thread executes the test body. The body
 * and its finished flag pass between Run and that thread through file-level globals, so one test
 * runs at a time. Console text reaches the fixture through a global pointer that lives from SetUp
 * to TearDown. Card images and tool output go in a temporary folder that TearDown deletes.
 */
#include "SdTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "SparseImage.h"
#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "mon_host.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "tx_api.h"
#include "tx_host.h"

// The exit code is -1 when the shell cannot be started or ends by a signal. The added redirection
// binds to the last command of a pipeline or && list, so stderr of earlier ones is not captured.
std::string sd_run(const std::string& command, int* exitCode)
{
    std::string output;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        if (exitCode) *exitCode = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    int status = pclose(p);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> sd_read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void sd_write_file(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

std::vector<uint8_t> sd_pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    // Seed 0 starts from state 1, whose first byte is 0x21. A state of zero would stay zero
    // through the shifts and give nothing but zero bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = (uint8_t)x;
    }
    return data;
}

std::vector<uint8_t> sd_image_sector(const std::string& image, uint64_t sector)
{
    // Bytes past the end of the image stay zero; a short read is not reported.
    std::vector<uint8_t> data(512);
    std::ifstream in(image, std::ios::binary);
    in.seekg((std::streamoff)(sector * 512));
    in.read(reinterpret_cast<char*>(data.data()), 512);
    return data;
}

namespace {
std::function<void()> g_body;
bool g_done;
TX_THREAD g_thread;
unsigned char g_stack[256 * 1024];

void entry(ULONG_PTR)
{
    if (g_body) g_body();
    // A fatal assertion inside the body just returns from it, so this is still reached and Run
    // gives true; the failure itself is recorded by gtest.
    g_done = true;
}

void app_define(void* memory)
{
    tx_byte_pool_create(&g_BytePool, "byte pool 0", memory, 0x102048);
    tx_thread_create(&g_thread, "sd test", entry, 0, g_stack, sizeof g_stack, 10, 10, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

SdTest* g_test;
}  // namespace

void SdTest::SetUp()
{
    char tmpl[] = "/tmp/r7sd.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_Dir = tmpl;
    m_Board = m_Dir + "/board";
    g_test = this;
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    board_power_on();
    board_set_interrupt_handlers(external, nullptr);
    MonHostConfig config;
    config.factoryClock = 1700000000;
    ASSERT_TRUE(MonHostInit(m_Board, config));
    ASSERT_EQ(0, monConnect(reg_read32(MON_ENTRY_WORD), nullptr, nullptr));
    MonHostSetConsole(0, [](const char* text, size_t length) { g_test->m_Console.append(text, length); },
                      [] { return -1; });
    // Fresh services for every test.
    g_FileSystem_SD.~CFileSystem_SD();
    // Rebuilt in place: the address stays the same, while the members start again from the
    // constructor.
    new (&g_FileSystem_SD) CFileSystem_SD();
    g_SystemManager.m_bCardReady = 0;
    g_SystemManager.m_nCardMisses = 0;
    g_SystemManager.m_nSDCardMode = 0;
    g_IsrHooks.sdCardRxIsr = nullptr;
}

void SdTest::TearDown()
{
    MonHostShutdown();
    tx_host_shutdown();
    board_sd_detach();
    board_set_interrupt_handlers(nullptr, nullptr);
    std::filesystem::remove_all(m_Dir);
    // Cleared last, because the console callbacks use it without a null check.
    g_test = nullptr;
}

// Helpers that return a value use EXPECT, since gtest's ASSERT needs a void function; the path
// comes back even after a failure.
std::string SdTest::ShopCard(int card, const std::string& name)
{
    std::string path = m_Dir + "/" + name;
    EXPECT_EQ(0, board_sd_create_image(path.c_str(), card));
    return path;
}

std::string SdTest::MkfsCard(const std::string& name, uint32_t kib, const std::string& options,
                             uint32_t start)
{
    std::string volume = m_Dir + "/" + name + ".vol";
    std::string image = m_Dir + "/" + name;
    int rc = 0;
    std::string out = sd_run("mkfs.fat -C " + options + " " + volume + " " + std::to_string(kib), &rc);
    EXPECT_EQ(0, rc) << out;
    // The volume behind `start` sectors of zeros, its holes kept.
    std::error_code missing;
    const uint64_t size = std::filesystem::file_size(volume, missing);  // all ones when missing
    EXPECT_TRUE(CutSparse(volume, image, 0, size, uint64_t(start) * 512)) << volume;
    std::filesystem::remove(volume);
    // The table goes into the zeros before the volume. With start 0 there is no such gap, and
    // sfdisk would write over the volume's own boot sector, so the bare volume is returned.
    if (start > 0) {
        out = sd_run("echo 'start=" + std::to_string(start) + ", type=6' | sfdisk -q --no-reread " + image,
                     &rc);
        EXPECT_EQ(0, rc) << out;
    }
    return image;
}

void SdTest::Attach(const std::string& image)
{
    ASSERT_EQ(0, board_sd_attach(image.empty() ? nullptr : image.c_str()));
}

bool SdTest::Run(std::function<void()> body, uint32_t maxTicks)
{
    g_body = std::move(body);
    g_done = false;
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    if (tx_host_boot(app_define, &cfg) != 0) return false;
    uint32_t ran = 0;
    // The limit is checked between slices of 100 ticks, so it rounds up: maxTicks 250 can run 300.
    while (!g_done && ran < maxTicks) {
        int rc = tx_host_run_for(100);
        ran += 100;
        if (rc != TX_HOST_RUN_OK) break;
    }
    bool done = g_done;
    // Capture is off while the kernel shuts down, then restored so that a test can call Run again.
    MonHostSetConsole(0, nullptr, nullptr);
    tx_host_shutdown();
    MonHostSetConsole(0, [](const char* text, size_t length) { g_test->m_Console.append(text, length); },
                      [] { return -1; });
    return done;
}

std::string SdTest::Fsck(const std::string& image, uint64_t start, uint64_t sectors, int* exitCode)
{
    std::string part = m_Dir + "/partition.img";
    // fsck.fat expects the file system at offset 0, hence the cut; start 233 begins at byte
    // 119296.
    EXPECT_TRUE(CutSparse(image, part, start * 512, sectors * 512)) << image;
    std::string out = sd_run("fsck.fat -n " + part, exitCode);
    std::filesystem::remove(part);
    return out;
}

std::string SdTest::Mtools(const std::string& tool, const std::string& image, uint64_t start,
                           const std::string& args, int* exitCode)
{
    // mtools takes the partition's byte offset after @@, so start 233 gives @@119296. The args
    // reach the shell as they are; callers quote names with spaces.
    return sd_run("MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image + "@@" + std::to_string(start * 512) +
                      "' " + args,
                  exitCode);
}

std::vector<uint8_t> SdTest::MRead(const std::string& image, uint64_t start, const std::string& path)
{
    std::string out = m_Dir + "/mread.bin";
    // With no old copy left, a failed mcopy yields empty data and not the bytes of an earlier
    // read.
    std::filesystem::remove(out);
    int rc = 0;
    std::string text = Mtools("mcopy -n", image, start, "'::" + path + "' " + out, &rc);
    EXPECT_EQ(0, rc) << text;
    std::vector<uint8_t> data = sd_read_file(out);
    std::filesystem::remove(out);
    return data;
}

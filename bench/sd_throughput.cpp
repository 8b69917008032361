// Card throughput: 64 MiB written to and read back from a fresh card image
// through the file API, the card driver and the SD logic model (virtual
// time), against mtools copying the same bytes onto and off a copy of the
// same image in the same run.  Prints MB/s and each firmware side's time as
// a multiple of mtools' time for the same side (below 1: faster than mcopy).
//
//   bench_sd_throughput [MiB]        (default 64)
//
// Needs mcopy on the path.  Exit status 0 when the data read back equal the
// data written (the figures are printed either way).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "fx_api.h"
#include "mon_host.h"
#include "monlib.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kPartitionStart = 233;  // the 512 MB shop card
const ULONG kChunk = 65536;            // bytes per fx_file_write / fx_file_read

std::vector<uint8_t> g_data;
std::vector<uint8_t> g_back;
double g_writeSeconds, g_readSeconds;
uint64_t g_writeSimNs, g_readSimNs;  // the same on the kernel's clock
UINT g_status = FX_SUCCESS;
bool g_done;
TX_THREAD g_thread;
unsigned char g_stack[256 * 1024];

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void Fail(const char* what, UINT status) {
    if (g_status == FX_SUCCESS) {
        std::fprintf(stderr, "%s failed: 0x%02X\n", what, status);
        g_status = status ? status : FX_IO_ERROR;
    }
}

// Writes the data to BENCH.BIN and reads it back, timing each on the wall.
void Body() {
    if (g_FileSystem_SD.Init() != 0) return Fail("media open", FX_IO_ERROR);
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    CHAR name[] = "BENCH.BIN";
    FX_FILE file;

    Clock::time_point t0 = Clock::now();
    uint64_t sim0 = tx_host_now_ns();
    UINT s = fx_file_create(media, name);
    if (s != FX_SUCCESS) return Fail("create", s);
    if ((s = fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE)) != FX_SUCCESS) return Fail("open", s);
    for (size_t at = 0; at < g_data.size(); at += kChunk) {
        ULONG n = (ULONG)std::min<size_t>(kChunk, g_data.size() - at);
        if ((s = fx_file_write(&file, g_data.data() + at, n)) != FX_SUCCESS) return Fail("write", s);
    }
    if ((s = fx_file_close(&file)) != FX_SUCCESS) return Fail("close", s);
    if ((s = fx_media_flush(media)) != FX_SUCCESS) return Fail("flush", s);
    g_writeSeconds = Seconds(t0);
    g_writeSimNs = tx_host_now_ns() - sim0;

    g_back.assign(g_data.size(), 0);
    t0 = Clock::now();
    sim0 = tx_host_now_ns();
    if ((s = fx_file_open(media, &file, name, FX_OPEN_FOR_READ)) != FX_SUCCESS) return Fail("open", s);
    for (size_t at = 0; at < g_back.size(); at += kChunk) {
        ULONG n = (ULONG)std::min<size_t>(kChunk, g_back.size() - at), got = 0;
        if ((s = fx_file_read(&file, g_back.data() + at, n, &got)) != FX_SUCCESS) return Fail("read", s);
        if (got != n) return Fail("short read", FX_IO_ERROR);
    }
    fx_file_close(&file);
    g_readSeconds = Seconds(t0);
    g_readSimNs = tx_host_now_ns() - sim0;
    fx_media_close(media);
}

void Entry(ULONG_PTR) {
    Body();
    g_done = true;
}

void AppDefine(void* memory) {
    tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), memory, 0x102048);
    tx_thread_create(&g_thread, const_cast<CHAR*>("bench"), Entry, 0, g_stack, sizeof g_stack, 10, 10,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

// Runs a command; its wall time in seconds, or -1 when it failed.
double Timed(const std::string& command) {
    Clock::time_point t0 = Clock::now();
    int rc = std::system(command.c_str());
    double s = Seconds(t0);
    if (rc != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    return s;
}

void Line(const char* what, double seconds, double bytes, double reference) {
    std::printf("%-22s %8.3f s %9.1f MB/s", what, seconds, bytes / seconds / 1e6);
    if (reference > 0) std::printf("   time %5.2fx mcopy's", seconds / reference);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? (size_t)std::strtoul(argv[1], nullptr, 10) : 64;
    if (mib == 0 || mib > 400) {
        std::fprintf(stderr, "usage: %s [MiB, 1..400]\n", argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/r7bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    const std::string image = dir + "/sdcard.img", copy = dir + "/mtools.img";
    const std::string source = dir + "/bench.bin", back = dir + "/back.bin";

    g_data.resize(mib << 20);
    uint32_t x = 2463534242u;
    for (uint8_t& b : g_data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)x;
    }
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(g_data.data()),
                                                 (std::streamsize)g_data.size());
    if (board_sd_create_image(image.c_str(), BOARD_SD_512MB) != 0 ||
        board_sd_create_image(copy.c_str(), BOARD_SD_512MB) != 0) {
        std::fprintf(stderr, "cannot create the card images in %s\n", dir.c_str());
        return 2;
    }

    // The firmware's side: board, monitor, SD logic over the image, virtual time.
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    board_power_on();
    board_set_interrupt_handlers(external, nullptr);
    MonHostConfig config;
    if (!MonHostInit(dir + "/board", config) || monConnect(reg_read32(MON_ENTRY_WORD), nullptr, nullptr) != 0) {
        std::fprintf(stderr, "cannot start the monitor\n");
        return 2;
    }
    MonHostSetConsole(0, [](const char* text, size_t length) { std::fwrite(text, 1, length, stderr); },
                      [] { return -1; });
    board_sd_attach(image.c_str());
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.wall_limit_ms = 60000;
    if (tx_host_boot(AppDefine, &cfg) != 0) return 2;
    while (!g_done && tx_host_run_for(1000) == TX_HOST_RUN_OK) {
    }
    MonHostSetConsole(0, nullptr, nullptr);
    MonHostShutdown();
    tx_host_shutdown();
    board_sd_detach();

    // The same bytes through mtools onto and off the copy of the fresh image.
    const std::string at = "'" + copy + "@@" + std::to_string(kPartitionStart * 512ull) + "'";
    double mWrite = Timed("MTOOLS_SKIP_CHECK=1 mcopy -i " + at + " '" + source + "' ::BENCH.BIN");
    double mRead = Timed("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + at + " ::BENCH.BIN '" + back + "'");

    bool same = g_status == FX_SUCCESS && g_done && g_back == g_data;
    double bytes = (double)g_data.size();
    std::printf("%zu MiB through the file API, card driver and SD logic on a fresh card image\n"
                "(virtual time: writing took %.3f s, reading %.3f s on the kernel's clock)\n",
                mib, g_writeSimNs / 1e9, g_readSimNs / 1e9);
    if (g_status == FX_SUCCESS && g_done) {
        Line("firmware write", g_writeSeconds, bytes, mWrite);
        Line("firmware read", g_readSeconds, bytes, mRead);
    } else {
        std::printf("firmware run failed (status 0x%02X)\n", g_status);
    }
    if (mWrite > 0) Line("mcopy write", mWrite, bytes, 0);
    if (mRead > 0) Line("mcopy read", mRead, bytes, 0);
    std::printf("data read back %s\n", same ? "equal" : "DIFFER");
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}

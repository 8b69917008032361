// A start on a card whose reads fail at every step of the start's walk (the
// board description's "sd_read_faults"), the whole controller in virtual
// time with each kernel thread's runs between returns to the kernel measured
// on its own processor clock: the card driver's retries, the walk, the
// mirror's refusals and the module-link diagnostics thread, which steps once
// a tick, each come back to the kernel within a tenth of the hang guard's
// limit; no loop of theirs keeps a thread from the kernel while the card
// fails (each thread's figure is printed).  The reads fail at each step of
// the walk (four times each, the driver's fifth try reads it) or for good
// (no folder of the card can be read all run).  The firmware boots in a
// process of its own (its globals are made once a process), in this
// program's code, so that the kernel's measure can be read before the run
// ends.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "E2eSupport.h"
#include "sim/sim.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

const double kRunSeconds = 60;  // the diagnostics thread steps from 20 s on
// The hang guard's limit (r7sim's): 10 s of a thread's own time.
const uint64_t kGuardLimitNs = 10000000000ull;

// Where the measuring thread writes what it found ("name<TAB>ns" lines).
std::string g_resultPath;
TX_THREAD g_measureThread;
unsigned char g_measureStack[16 * 1024];

// Near the run's end, every thread's longest run so far, to the result file.
void measure_body(ULONG_PTR)
{
    tx_thread_sleep(static_cast<ULONG>(kRunSeconds * 100) - 100);
    std::ofstream out(g_resultPath);
    TX_THREAD* t = tx_thread_created_first();
    for (ULONG i = tx_thread_created_count(); i > 0 && t; --i) {
        CHAR* name = nullptr;
        TX_THREAD* next = nullptr;
        tx_thread_info_get(t, &name, nullptr, nullptr, nullptr, nullptr, nullptr, &next, nullptr);
        if (t != &g_measureThread)
            out << name << '\t' << tx_host_thread_longest_run(t) << '\n';
        t = next;
    }
    out.close();
    tx_thread_sleep(TX_WAIT_FOREVER);
}

void measured_define(void* memory)
{
    sim_firmware_define(memory);
    tx_host_measure_runs(1);
    tx_thread_create(&g_measureThread, const_cast<CHAR*>("run measure"), measure_body, 0, g_measureStack,
                     sizeof g_measureStack, 31, 31, TX_NO_TIME_SLICE, TX_AUTO_START);
}

// The controller on the board folder for kRunSeconds, in a child process:
// its console output; the longest run of each thread in `longest`.
std::string run_measured(const E2eBoard& board, std::map<std::string, uint64_t>& longest)
{
    const std::string log = board.Folder() + "/../measured.log";
    g_resultPath = board.Folder() + "/../runs.txt";
    CSimPortOffset offset;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
            _exit(3);
        SimOptions options;
        options.boardFolder = board.Folder();
        options.portOffset = offset.Value();
        options.virtualTime = true;
        options.runForSeconds = kRunSeconds;
        options.firmwareImage = R7SIM_FIRMWARE_IMAGE;
        const int code = sim_run(options, measured_define);
        fflush(nullptr);
        _exit(code);
    }
    int status = -1;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    const std::string output = e2e_read(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output.substr(output.size() - 3000);
    std::istringstream in(e2e_read(g_resultPath));
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            longest[line.substr(0, tab)] = std::stoull(line.substr(tab + 1));
    }
    return output;
}

// A 16-bit little-endian field of the card's boot sector.
unsigned boot_field(const E2eBoard& board, unsigned offset)
{
    std::ifstream in(board.Folder() + "/sdcard.img", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(board.PartitionStart() * 512 + offset));
    unsigned char b[2] = {};
    in.read(reinterpret_cast<char*>(b), 2);
    return b[0] | b[1] << 8;
}

struct Fault {
    const char* what;
    bool fromFolders;   // from the root folder on (else from the FAT on)
    unsigned count;     // failed reads of each sector
    const char* said;   // what the start says of the card
};

}  // namespace

TEST(ReadErrorRuns, EveryThreadComesBackToTheKernelWhileTheCardFailsItsReads)
{
    const Fault faults[] = {
        {"each read of the walk fails four times, the driver's fifth try reads it", false, 4, nullptr},
        {"no folder of the card can be read all run", true, 1000000,
         "SD card needs a check: its folders could not all be read"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        E2eBoard board;
        ASSERT_EQ(0, board.Run(20).status);  // a factory board, its card written
        // Folders and files for the walk to read, two levels deep.
        e2e_run("MTOOLS_SKIP_CHECK=1 mmd -i '" + board.Folder() + "/sdcard.img@@" +
                std::to_string(board.PartitionStart() * 512) + "' ::/KEEP ::/KEEP/DEEP");
        board.PutCard("KEEP/A.TXT", "kept\r\n");
        board.PutCard("KEEP/DEEP/B.BIN", std::string(70000, 'b'));
        // Every sector after the boot sector, or from the root folder on.
        const uint64_t start = board.PartitionStart();
        const uint64_t fats = boot_field(board, 16) & 0xFF, fatSectors = boot_field(board, 22);
        const uint64_t first = start + (fault.fromFolders ? boot_field(board, 14) + fats * fatSectors : 1);
        ASSERT_NE(0u, fatSectors) << "the factory card is FAT16";
        board.Describe("sd_read_faults",
                       std::to_string(first) + "-" + std::to_string(start + 1048575) + ":" +
                           std::to_string(fault.count));

        std::map<std::string, uint64_t> longest;
        const std::string output = run_measured(board, longest);
        // The start met the faults.
        EXPECT_NE(std::string::npos, output.find("read error:")) << output.substr(0, 3000);
        if (fault.said)
            EXPECT_EQ(1u, e2e_count(output, fault.said)) << output.substr(0, 3000);
        else
            EXPECT_EQ(0u, e2e_count(output, "needs a check")) << output.substr(0, 3000);

        std::string figures;
        for (const auto& run : longest)
            figures += run.first + ": " + std::to_string(run.second / 1000) + " us\n";
        ASSERT_EQ(1u, longest.count("Cadrune4 Diagnostics Thread")) << figures;
        EXPECT_NE(0u, longest["Cadrune4 Diagnostics Thread"]) << "the diagnostics thread never ran\n"
                                                               << figures;
        for (const auto& run : longest)
            EXPECT_LT(run.second, kGuardLimitNs / 10) << run.first << "\n" << figures;
        printf("%s\n%s", fault.what, figures.c_str());
    }
}

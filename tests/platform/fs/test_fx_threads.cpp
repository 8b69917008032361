// Kernel threads on one media: each thread keeps its own local path, and the
// media's mutex keeps every service whole while a higher-priority thread
// preempts a lower one inside the driver.
#include <string>

#include "FsTestSupport.h"
#include "tx_host.h"

namespace
{
CHAR *S(const std::string &text) { return const_cast<CHAR *>(text.c_str()); }

struct Worker
{
    FX_MEDIA     *media;
    const char   *folder;
    ULONG         sleepTicks;
    TX_THREAD     thread;
    FX_LOCAL_PATH path;
    UINT          failures = 0;
    int           done = 0;
    std::vector<uint8_t> stack = std::vector<uint8_t>(16384);
};

// Every driver request spends time polling, as the card driver's register
// accesses do, so a thread that wakes meanwhile preempts in the middle of a
// service.
// Each request also checks that the calling thread holds the media's mutex.
int g_nUnlockedRequests = 0;
int g_nContended = 0;   // requests made while the other thread waited for the media

void preempting_driver(FX_MEDIA *media)
{
    CHAR *name;
    ULONG count, suspended = 0;
    TX_THREAD *owner = nullptr, *first;
    TX_MUTEX *next;
    if (tx_mutex_info_get(&media->fx_media_protect, &name, &count, &owner, &first, &suspended, &next) !=
            TX_SUCCESS ||
        owner != tx_thread_identify())
        ++g_nUnlockedRequests;
    tx_host_poll_delay(2000000);
    FsImageDriver::Entry(media);
    tx_host_poll_delay(2000000);
    // A thread that woke meanwhile now waits for the media.
    tx_mutex_info_get(&media->fx_media_protect, &name, &count, &owner, &first, &suspended, &next);
    if (suspended > 0)
        ++g_nContended;
}

void worker_entry(ULONG_PTR input)
{
    Worker *w = reinterpret_cast<Worker *>(input);
    auto check = [w](UINT status) {
        if (status != FX_SUCCESS)
            ++w->failures;
    };
    check(fx_directory_local_path_set(w->media, &w->path, S(std::string("\\") + w->folder)));
    for (int i = 0; i < 25; ++i)
    {
        std::string name = "file " + std::to_string(i) + ".bin";
        std::vector<uint8_t> data = fs_pattern(3000 + 997 * i, static_cast<uint32_t>(i + w->sleepTicks));
        check(fx_file_create(w->media, S(name)));
        FX_FILE file;
        check(fx_file_open(w->media, &file, S(name), FX_OPEN_FOR_WRITE));
        check(fx_file_write(&file, data.data(), static_cast<ULONG>(data.size())));
        check(fx_file_close(&file));
        tx_thread_sleep(w->sleepTicks);
        // Still in its own folder, whatever the other thread did meanwhile.
        CHAR *now = nullptr;
        check(fx_directory_local_path_get(w->media, &now));
        if (now == nullptr || std::string(now) != std::string("\\") + w->folder)
            ++w->failures;
        std::vector<uint8_t> back(data.size() + 1);
        ULONG got = 0;
        check(fx_file_open(w->media, &file, S(name), FX_OPEN_FOR_READ));
        check(fx_file_read(&file, back.data(), static_cast<ULONG>(back.size()), &got));
        check(fx_file_close(&file));
        back.resize(got);
        if (back != data)
            ++w->failures;
        ++w->done;
    }
}
}

TEST_F(FsTest, ThreadsKeepTheirOwnPathsAndServicesStayWhole)
{
    std::string image = MakeImage("card.img", 16384, "-F 16");
    m_pDriver.reset(new FsImageDriver(image));
    ASSERT_EQ(FX_SUCCESS, fx_media_open(&m_Media, S("SD CARD"), preempting_driver, m_pDriver.get(),
                                        m_Memory.data(), static_cast<ULONG>(m_Memory.size())));
    m_bOpen = true;
    ASSERT_EQ(FX_SUCCESS, fx_media_lost_clusters_free(&m_Media, nullptr));
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, S("HIGH")));
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, S("LOW")));
    g_nUnlockedRequests = 0;
    g_nContended = 0;

    Worker high{&m_Media, "HIGH", 1, {}, {}};
    Worker low{&m_Media, "LOW", 3, {}, {}};
    ASSERT_EQ(TX_SUCCESS, tx_thread_create(&high.thread, "high", worker_entry, reinterpret_cast<ULONG_PTR>(&high),
                                           high.stack.data(), static_cast<ULONG>(high.stack.size()), 5, 5,
                                           TX_NO_TIME_SLICE, TX_AUTO_START));
    ASSERT_EQ(TX_SUCCESS, tx_thread_create(&low.thread, "low", worker_entry, reinterpret_cast<ULONG_PTR>(&low),
                                           low.stack.data(), static_cast<ULONG>(low.stack.size()), 10, 10,
                                           TX_NO_TIME_SLICE, TX_AUTO_START));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(10000));
    EXPECT_EQ(25, high.done);
    EXPECT_EQ(25, low.done);
    EXPECT_EQ(0u, high.failures);
    EXPECT_EQ(0u, low.failures);
    EXPECT_EQ(0, g_nUnlockedRequests);
    EXPECT_GT(g_nContended, 0);

    // The test's own context has no local path.
    CHAR *path = nullptr;
    EXPECT_EQ(FX_SUCCESS, fx_directory_local_path_get(&m_Media, &path));
    EXPECT_EQ(nullptr, path);
    tx_thread_delete(&high.thread);
    tx_thread_delete(&low.thread);
    Close();
    EXPECT_EQ("", Fsck(image));
    EXPECT_EQ(fs_pattern(3000 + 997 * 24, 24 + 3), MRead(image, "/LOW/file 24.bin"));
}

// A polling pass in real time over a pseudo-terminal against the display
// drivers of tools/fake_dd.py: what the database holds afterwards equals the
// fake's tables.  A host thread reads the line and wakes a receiving kernel
// thread (the port manager's role), which hands the bytes to the link layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/CDDSerialStack.h"
#include "diagnostics/CNotifications.h"
#include "system/CConfig.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

// Must stay equal to the formula behind the fake's tables. Row and column are pixel positions:
// driver 1, type 2, area 2, column 16, item 10 gives 4096 + 1792 + 610 + 34 + 80 + 110 = 6722, or
// 0x1A42.
uint16_t Value(unsigned dd, unsigned type, unsigned area, unsigned row, unsigned column, unsigned item)
{
    return static_cast<uint16_t>(0x1000 + dd * 0x700 + type * 0x131 + area * 17 + row * 3 + column * 5 + item * 11);
}

// The link layer's lower layer: every byte to the line.
class PtyWriter : public CProtocol {
public:
    int fd = -1;
    int Poll() override { return 0; }
    // Nothing is received through this layer; incoming bytes go straight to the link layer.
    int ProcessData(unsigned char*, unsigned long) override { return -1; }
    int SendData(unsigned char* data, unsigned long length) override
    {
        return static_cast<int>(write(fd, data, length));
    }
};

// Guards g_received, which the host reader fills and the kernel thread empties.
std::mutex g_lock;
std::deque<unsigned char> g_received;
TX_EVENT_FLAGS_GROUP g_arrived;

// Several arrivals before the receiver runs merge into one flag. That loses nothing, because the
// receiver takes the whole queue each time.
void wake(void*) { tx_event_flags_set(&g_arrived, 1, TX_OR); }

}  // namespace

// Requests go from the application layer through the link layer to PtyWriter. Replies come back
// through the reader thread, g_received and the flag to ProcessData, and so into the database,
// which is compared once the kernel has stopped.
TEST(DdFakeLine, PassOverAPtyEqualsTheFakesTables)
{
    const std::string command = std::string("exec python3 ") + R7_SOURCE_DIR "/tools/fake_dd.py --pty --drivers 2";
    FILE* fake = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, fake);
    char path[256] = {};
    int pid = 0;
    // Waits until the fake has printed its line, so the terminal exists before it is opened. 255
    // characters leave room for the end of the string.
    ASSERT_EQ(2, fscanf(fake, "%255s %d", path, &pid));
    // O_NOCTTY keeps the line from becoming the test's controlling terminal.
    const int fd = open(path, O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);

    CConfig config;
    memset(config.m_Wexo, 0, sizeof config.m_Wexo);
    uint8_t* sign = config.GetWexoSignConfig()->bytes;
    // The fields are big-endian and were cleared above, so writing the low byte alone is enough
    // for values below 256.
    sign[WEXO_SIGN_FACECOUNT + 1] = 1;
    sign[WEXO_SIGN_DDCOUNT + 1] = 2;
    for (unsigned d = 0; d < 2; ++d) {  // 16 x 32 pixels: one MLC, two modules
        uint8_t* b = sign + WEXO_SIGN_DDRECORDS + d * WEXO_DD_RECORD_SIZE;
        b[WEXO_DD_H + 1] = 16;
        b[WEXO_DD_W + 1] = 32;
        b[WEXO_DD_ROWH] = 16;
        b[WEXO_DD_COLW + 1] = 32;
    }
    CNotifications db;
    CDDSerialStack stack;
    PtyWriter writer;
    writer.fd = fd;
    stack.m_AppLayer.m_pDB = &db;
    stack.m_LinkLayer.SetLayers(&stack.m_AppLayer, &writer);

    std::atomic<bool> stop(false);
    std::thread reader([&] {
        while (!stop) {
            pollfd p = {fd, POLLIN, 0};
            // The 20 ms limit lets the loop notice stop on a silent line; without it the join
            // below could wait forever.
            if (poll(&p, 1, 20) <= 0)
                continue;
            unsigned char buffer[512];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            {
                // The bytes are queued before the flag is set, and the lock is released first, so
                // the woken thread finds them and need not wait for the lock.
                std::lock_guard<std::mutex> hold(g_lock);
                g_received.insert(g_received.end(), buffer, buffer + n);
            }
            // This is a host thread, not a kernel thread, so it enters the kernel as an interrupt
            // would.
            tx_host_interrupt(wake, nullptr);
        }
    });
    RunInKernelRealTime(
        [&] {
            std::atomic<bool> done(false);
            SpawnThread(
                [&] {
                    while (!done) {
                        ULONG flags = 0;
                        // The wait ends after 5 ticks even without bytes, so that done is looked
                        // at again.
                        tx_event_flags_get(&g_arrived, 1, TX_OR_CLEAR, &flags, 5);
                        std::deque<unsigned char> bytes;
                        {
                            std::lock_guard<std::mutex> hold(g_lock);
                            // Takes the queue in one step, so the lock is not held while the link
                            // layer works.
                            bytes.swap(g_received);
                        }
                        for (unsigned char c : bytes)
                            stack.m_LinkLayer.ProcessData(&c, 1);
                    }
                },
                9);
            // Runs the whole pass on this thread while the spawned one feeds it the replies.
            stack.m_AppLayer.GetAllData();
            done = true;
            // Longer than the receiver's 5-tick wait, so it can see done and leave before done,
            // which it holds by reference, goes out of scope.
            tx_thread_sleep(10);
        },
        21,
        [&] {
            // Kernel objects belong to the booted kernel.
            db.CreateDatabase(config.GetWexoSignConfig(), 16, 16);
            db.Init();
            tx_event_flags_create(&g_arrived, const_cast<CHAR*>("arrived"));
            stack.m_LinkLayer.ConfigureDriver(0);
        });
    // The reader uses fd until it is joined, so fd is closed last. The fake is ended before
    // pclose, which waits for it to exit.
    stop = true;
    reader.join();
    kill(pid, SIGTERM);
    pclose(fake);
    close(fd);

    auto get = [&](unsigned dd, unsigned index, uint8_t type, uint8_t area, uint16_t item, uint8_t width) {
        uint8_t v[4] = {}, status = 0;
        // The qualified name calls the base class's read directly, whatever CNotifications
        // defines.
        EXPECT_EQ(1, db.CDiagDatabase::GetDataBaseValue(dd, index, type, area, item, width, &status, v));
        return width == 10 ? uint32_t(v[0] << 8 | v[1]) : uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
    };
    for (unsigned dd = 0; dd < 2; ++dd) {
        uint32_t errors = 0;
        bool responded = false, complete = false;
        db.GetCommErr(dd, &errors, &responded, &complete);
        EXPECT_TRUE(responded && complete) << dd;
        // A good pass does not lower the count, so 0 means that no pass failed.
        EXPECT_EQ(0u, errors) << dd;
        // Item 0, the count word, is overwritten by the pass as well. The expected values lie
        // between 0x1000 and 0x1A42, where no default word falls, so an item the pass missed fails
        // here.
        for (uint16_t item = 0; item < 65; ++item)
            ASSERT_EQ(Value(dd, 0, 0, 0, 0, item), get(dd, 0, 0, 0, item, 10)) << dd << " " << item;
        for (uint16_t item = 0; item < 54; ++item)
            ASSERT_EQ(Value(dd, 0, 1, 0, 0, item), get(dd, 0, 0, 1, item, 10)) << dd << " " << item;
        for (uint8_t area = 0; area < 3; ++area)
            for (uint16_t item = 0; item < 7; ++item)
                ASSERT_EQ(Value(dd, 1, area, 0, 0, item), get(dd, 0, 1, area, item, 10));
        // Modules are 16 pixels wide, so module 1 is at column 16, which adds 80 to its values.
        for (unsigned m = 0; m < 2; ++m) {
            EXPECT_EQ(Value(dd, 2, 1, 0, 16 * m, 3), get(dd, m, 2, 1, 3, 10));
            EXPECT_EQ(Value(dd, 2, 1, 0, 16 * m, 4), get(dd, m, 2, 1, 4, 10));
            // Width 12 reads items 10 and 11 as one value, and both are expected to hold item 10's
            // word: 0x1A421A42 for module 1 of driver 1.
            const uint32_t v10 = Value(dd, 2, 2, 0, 16 * m, 10);
            EXPECT_EQ(v10 << 16 | v10, get(dd, m, 2, 2, 10, 12));
        }
    }
}

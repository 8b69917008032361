// A K27 send held open for a minute by its client, with the real Display
// Task and Message Loading Task playing two pictures whose starts are logged
// (option 0x02), in virtual time on a card: another port's command that is
// logged is answered within a second, and the sign keeps changing, while the
// send holds buffer 1.  Each K27 port runs on a kernel thread of its own, as
// the server threads and "Comm Tasks" do.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "K27AppTestSupport.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "system/CLogManager.h"
#include "tests/display/DisplayTestEnv.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

const DisplaySign kSign{16, 64, 24};
const ULONG kSecond = 100;  // ticks
const ULONG kHold = 60 * kSecond;

int Status(const Bytes& reply) { return reply.size() >= 3 ? reply[2] : -1; }

}  // namespace

TEST(SendHoldDisplay, AnotherPortsLoggedCommandAndTheSignGoOnWhileASendIsHeldOpen)
{
    int opened = -1, last = -1, deleted = -1;
    bool holderDone = false;
    ULONG answeredIn = 0;
    std::set<uint32_t> pictures;  // the frames seen while the send was held
    unsigned changes = 0;
    std::string log;
    RunDisplay(
        kSign,
        [&] {
            PlayAfterCalibration({"A.PNG", "B.PNG"}, 0x02, 0);
            tx_thread_sleep(5 * kSecond);
            // The client of one port opens a flash send and pauses inside it.
            SpawnThread(
                [&] {
                    K27Host host;
                    const std::string data = Pattern(300, 3);
                    opened = Status(host.Request(SendRequest(1, "_FLASH\\TABLE.BIN", 1600000000, 2, 150, 300, 300)));
                    Status(host.Request(BlockRequest(1, data.substr(0, 150))));
                    tx_thread_sleep(kHold);
                    last = Status(host.Request(BlockRequest(2, data.substr(150))));
                    holderDone = true;
                },
                7);
            tx_thread_sleep(kSecond);
            // Another port: a delete of a firmware image's name is logged.
            K27Host other;
            const ULONG asked = tx_time_get();
            deleted = Status(other.Command(4, 0, NameField("KT4806215.EXE")));
            answeredIn = tx_time_get() - asked;
            // The sign while the send is held.
            uint32_t shown = Crc32(ShownFrame().data(), ShownFrame().size());
            for (ULONG t = 0; t < kHold - 10 * kSecond; t += kSecond / 2) {
                tx_thread_sleep(kSecond / 2);
                const std::vector<uint8_t> frame = ShownFrame();
                const uint32_t now = Crc32(frame.data(), frame.size());
                if (holderDone)
                    break;
                pictures.insert(now);
                changes += now != shown ? 1 : 0;
                shown = now;
            }
            while (!holderDone)
                tx_thread_sleep(kSecond);
            CardFile("LOG.XML", &log);
        },
        [] { PrepareContentCard(R7_PLAYBACK_CONTENT); });
    EXPECT_EQ(0, opened);
    EXPECT_EQ(0, last);
    EXPECT_EQ(1, deleted);  // no such file; the line is logged all the same
    EXPECT_LT(answeredIn, kSecond);
    EXPECT_GE(pictures.size(), 2u);
    EXPECT_GE(changes, 5u);  // a picture every few seconds for 50 s
    EXPECT_NE(std::string::npos, log.find("ds=\"App R7CmndDeleteFile: KT4806215.EXE\"")) << log;
    EXPECT_NE(std::string::npos, log.find("code=\"4\" ds=\"A.PNG\"")) << log;
}

// The CAN nodes of the peripheral hub: frames on the board's CAN bus, the
// nodes' readings and fields, the counters, the real-time data buffer, the
// output ports, the DCIO board and the module thermal control.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SystemTestEnv.h"
#include "board_host.h"
#include "can_bus.h"
#include "can_nodes.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/ppc405.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "system/CLogManager.h"

// The task test creates this pool itself before it starts the hub.
extern TX_BYTE_POOL g_BytePool;

namespace {

// A node derived only to see what the base hands to Set.
class ProbeNode : public CCANNode {
public:
    void SetDefault() override {}
    void Set(unsigned char* data) override
    {
        ++sets;
        // Set receives a pointer into the caller's frame, so the five data bytes are copied for a
        // later comparison.
        memcpy(last, data, 5);
    }
    int sets = 0;
    unsigned char last[5] = {0};
};

// Reading the record also empties it, so each check sees just the frames sent since the previous
// call.
std::vector<CanFrame> TakeSent()
{
    std::vector<CanFrame> out = board_can_bus().SentFrames();
    board_can_bus().ClearSent();
    return out;
}

// Renders the used bytes as upper-case pairs parted by blanks: C5, 1, 1 becomes "C5 01 01". The
// buffer of four holds a blank, two digits and the terminator.
std::string Hex(const CanFrame& f)
{
    std::string s;
    char b[4];
    for (int i = 0; i < f.length; ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", f.data[i]);
        s += b;
    }
    return s;
}

// Brings up the CAN controller and then drops the frames recorded so far, so that body can count
// sent frames from zero.
void InKernel(const std::function<void()>& body)
{
    RunInKernel([&] {
        mon_caninit(1, 6, 200);
        board_can_bus().ClearSent();
        body();
    });
}

// Computes the UTC seconds of a date with Python's calendar module, as a reference that does not
// depend on the clock code under test. It returns -1 when the command cannot be started or prints
// no number, so a caller should check for a positive result.
long long PythonTimegm(int y, int mo, int d, int h, int mi, int s)
{
    char cmd[200];
    snprintf(cmd, sizeof cmd, "python3 -c 'import calendar; print(calendar.timegm((%d,%d,%d,%d,%d,%d,0,0,0)))'", y,
             mo, d, h, mi, s);
    FILE* p = popen(cmd, "r");
    long long v = -1;
    if (p) {
        if (fscanf(p, "%lld", &v) != 1)
            v = -1;
        pclose(p);
    }
    return v;
}

}  // namespace

TEST(CanNode, SendsMessagesAsFramesAndRecognisesItsReplies)
{
    InKernel([] {
        ProbeNode node;
        node.Init(0x42002);
        // 0, 5 and 6 data bytes
        unsigned char data[6] = {1, 2, 3, 4, 5, 6};
        // A message is cut into pieces of five data bytes behind a three-byte header: type, frame
        // number from 1, and frame count. Six bytes thus need two frames, "00 01 02" and "00 02
        // 02", with the rest filled with zeros. A message without data still takes one frame.
        struct {
            unsigned char length;
            std::vector<std::string> frames;
        } sends[] = {
            {0, {"00 01 01 00 00 00 00 00"}},
            {5, {"00 01 01 01 02 03 04 05"}},
            {6, {"00 01 02 01 02 03 04 05", "00 02 02 06 00 00 00 00"}},
        };
        for (auto& c : sends) {
            node.SendCmnd(0, 0, 0, c.length, data);
            std::vector<CanFrame> sent = TakeSent();
            ASSERT_EQ(sent.size(), c.frames.size()) << int(c.length);
            for (size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(sent[i].identifier, 0x42002u);
                EXPECT_EQ(Hex(sent[i]), c.frames[i].c_str()) << int(c.length);
            }
        }
        // identifier matching
        struct {
            // A reply carries the node's identifier plus 0x80, so 0x42002 is answered as 0x42082.
            // The node at 0x42100, whose low seven bits are zero, takes both 0x42180 and 0x421FF,
            // but neither 0x42170 below that range nor 0x42200 above it.
            uint32_t node, frame;
            int taken;
        } ids[] = {
            {0x42002, 0x42082, 1}, {0x42002, 0x42083, 0}, {0x42002, 0x42002, 0}, {0x42100, 0x42180, 1},
            {0x42100, 0x421FF, 1}, {0x42100, 0x42200, 0}, {0x42100, 0x42170, 0},
        };
        unsigned char reply[8] = {0x40, 1, 1, 9, 9, 9, 9, 9};
        for (auto& c : ids) {
            ProbeNode n;
            n.Init(c.node);
            EXPECT_EQ(n.Process(c.frame, false, 8, reply), c.taken) << std::hex << c.node << " " << c.frame;
            // A frame that was not taken must not reach Set either, so the count of calls equals
            // the return value.
            EXPECT_EQ(n.sets, c.taken);
        }
        // a node request is acknowledged with its type, frame 1 of 1
        unsigned char request[8] = {0x05, 1, 1, 0, 0, 0, 0, 0};
        EXPECT_EQ(node.Process(0x42082, false, 8, request), 1);
        std::vector<CanFrame> ack = TakeSent();
        ASSERT_EQ(ack.size(), 1u);
        // The acknowledgement repeats the type with the top two bits set: 0x05 becomes 0xC5.
        EXPECT_EQ(Hex(ack[0]), "C5 01 01 00 00 00 00 00");
        EXPECT_EQ(node.sets, 0);
        // identification values, and a reading handed to Set
        unsigned char ident[8] = {0x42, 1, 1, 0x01, 0x02, 0x03, 0x04, 0};
        node.Process(0x42082, false, 8, ident);
        // The identification values are byte pairs with the high byte first, so 0x01 0x02 reads as
        // 0x0102.
        EXPECT_EQ(node.m_nIdentA, 0x0102);
        EXPECT_EQ(node.m_nIdentB, 0x0304);
        unsigned char reading[8] = {0x40, 1, 1, 5, 6, 7, 8, 9};
        node.Process(0x42082, false, 8, reading);
        EXPECT_EQ(node.sets, 1);
        // Set is given the data behind the three header bytes, not the whole frame.
        EXPECT_EQ(memcmp(node.last, reading + 3, 5), 0);
        // command 10 is accepted and ignored
        unsigned char odd[8] = {0x80, 1, 1, 0, 0, 0, 0, 0};
        // The 10 is binary: the top two bits of 0x80. Process still returns 1, so the frame counts
        // as this node's own, but nothing is sent.
        EXPECT_EQ(node.Process(0x42082, false, 8, odd), 1);
        EXPECT_TRUE(TakeSent().empty());

        // connection: 3 frames between checks keep it, 2 lose it
        node.UpdateCANConnectionStatus();
        for (int i = 0; i < 3; ++i)
            node.Process(0x42082, false, 8, odd);
        node.UpdateCANConnectionStatus();
        EXPECT_EQ(node.m_bConnected, 1);
        for (int i = 0; i < 2; ++i)
            node.Process(0x42082, false, 8, odd);
        node.UpdateCANConnectionStatus();
        EXPECT_EQ(node.m_bConnected, 0);

        // skip next poll: one poll is not sent, the next one is; type 3 sends nothing
        node.m_bSkipNextPoll = 1;
        node.Poll(0x42002, 0, nullptr, 0);
        EXPECT_TRUE(TakeSent().empty());
        node.Poll(0x42002, 0, nullptr, 0);
        EXPECT_EQ(TakeSent().size(), 1u);
        node.Poll(0x42002, 3, nullptr, 0);
        EXPECT_TRUE(TakeSent().empty());
    });
}

TEST(PeripheralHub, OffersFramesToTheNodesInOrderAndPollsByNumber)
{
    InKernel([] {
        CPeripheral hub;
        unsigned char reading[8] = {0x40, 1, 1, 0, 0, 0x01, 0x2C, 0};
        // With identifier 0 the temperature node does not take 0x42082, and the frame goes on to
        // the light node.
        hub.m_Temperature.m_nIdentifier = 0;
        hub.m_Light.Init(0x42002);
        EXPECT_EQ(hub.Process(0x42082, false, 8, reading), 1);
        // The reading is 0x012C, which is 300, from the sixth and seventh bytes of the frame.
        EXPECT_EQ(hub.m_Light.GetLightLevel(), 300);
        hub.m_Temperature.Init(0x42101);
        // No node takes this frame: the temperature node at 0x42101 would be answered as 0x42181.
        // The hub reports that with 0.
        EXPECT_EQ(hub.Process(0x42102, false, 8, reading), 0);

        hub.Poll(PERIPHERAL_GPS, 0x42801, 0, 0);
        std::vector<CanFrame> sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].identifier, 0x42801u);
        // The GPS poll carries a data byte of 3 although the caller passed 0; for the diagnostics
        // node below, the caller's 9 is sent on as it is.
        EXPECT_EQ(Hex(sent[0]), "00 01 01 03 00 00 00 00");
        // Number 7 polls nothing.
        hub.Poll(7, 0x42801, 0, 0);
        EXPECT_TRUE(TakeSent().empty());
        hub.Poll(PERIPHERAL_DIAGNOSTICS, 0x42500, 0, 9);
        sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Hex(sent[0]), "00 01 01 09 00 00 00 00");
        // the diagnostics node drops its data
        unsigned char diag[8] = {0x40, 1, 1, 1, 2, 3, 4, 5};
        EXPECT_EQ(hub.Process(0x42580, false, 8, diag), 1);
    });
}

TEST(Light, AutomaticLevelsSpikesDirectAverageAndModes)
{
    // Feeds a 16-bit reading as the sensor sends it, with the high byte in data[2] and the low
    // byte in data[3].
    auto reading = [](CLight& light, unsigned value) {
        unsigned char data[5] = {0, 0, static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value), 0};
        light.Set(data);
    };
    // The level runs from 1 to 100 and fractions are dropped, so 499 gives 99 and 253 gives 50.
    // Readings of 500 and more stay at 100, and low ones, including 0, stay at 1.
    struct {
        unsigned reading, level;
    } levels[] = {{500, 100}, {499, 99}, {253, 50}, {6, 1}, {2000, 100}, {0, 1}};
    for (auto& c : levels) {
        CLight light;
        reading(light, c.reading);
        EXPECT_EQ(light.m_nAutoLevel, c.level) << c.reading;
        // A reading that has just arrived makes the next poll needless, so Set asks for that poll
        // to be skipped.
        EXPECT_EQ(light.m_bSkipNextPoll, 1);
    }
    {
        CLight light;
        // Each pair is a reading and the level held after it. From 300, the jumps to 400 and 410
        // are ignored as spikes and the third far reading, 420, is taken; 430 is then close enough
        // to pass at once.
        unsigned runs[][2] = {{300, 300}, {400, 300}, {410, 300}, {420, 420}, {430, 430}};
        for (auto& r : runs) {
            reading(light, r[0]);
            EXPECT_EQ(light.GetLightLevel(), r[1]) << r[0];
        }
    }
    // The direct sensor has its own scale, on which 400 already means full level, against 500 for
    // the CAN sensor.
    struct {
        uint16_t value;
        unsigned level;
    } direct[] = {{399, 99}, {400, 100}, {3, 1}};
    RunInKernel([&] {
        for (auto& c : direct) {
            CLight light;
            board_set_direct_light(c.value);
            // More calls than the ring has places, so its average consists of this value alone.
            for (int i = 0; i < 200; ++i)
                light.GetDirectLight();
            EXPECT_EQ(light.GetLightLevel(), c.value);
            EXPECT_EQ(light.m_nAutoLevel, c.level) << c.value;
        }
        // the ring: 120 samples of 400 then 60 of 0 average 200
        CLight light;
        // The ring holds 120 samples. The 60 zeros overwrite half of them, which leaves (60 * 400
        // + 60 * 0) / 120 = 200.
        board_set_direct_light(400);
        for (int i = 0; i < 120; ++i)
            light.GetDirectLight();
        board_set_direct_light(0);
        for (int i = 0; i < 60; ++i)
            light.GetDirectLight();
        EXPECT_EQ(light.GetLightLevel(), 200);
        EXPECT_EQ(light.m_nZeroReadings, 60u);
        // The value belongs to the board and not to the CLight object, so it is moved off 0 before
        // the block ends.
        board_set_direct_light(512);
    });
    {
        CLight light;
        EXPECT_EQ(light.SetMode(false, 50, false), 1);
        // The manual level is rescaled when stored: 50 becomes 53 and 100 becomes 101.
        // GetSignBrightness brings the latter back to 100.
        EXPECT_EQ(light.m_nManualLevel, 53);
        light.SetMode(false, 100, false);
        EXPECT_EQ(light.m_nManualLevel, 101);
        EXPECT_EQ(light.GetSignBrightness(), 100);
        light.SetMode(false, 3, true);
        EXPECT_EQ(light.GetSignBrightness(), 6);
        // Level 0 is refused with a return of 0, and the stored level remains the 6 from the call
        // before.
        EXPECT_EQ(light.SetMode(false, 0, false), 0);
        EXPECT_EQ(light.m_nManualLevel, 6);
        // The start must stay above the stop. A start of 1 leaves 500 in place and a stop of 500
        // leaves 6, while 20 lies between the two and is stored.
        light.SetAutoDimStart(1);
        EXPECT_EQ(light.m_nAutoDimStart, 500);
        light.SetAutoDimStop(500);
        EXPECT_EQ(light.m_nAutoDimStop, 6);
        light.SetAutoDimStop(20);
        EXPECT_EQ(light.m_nAutoDimStop, 20);
    }
    {
        // a silent CAN sensor in automatic mode: the minimum and no reading
        CLight light;
        reading(light, 450);
        light.UpdateConnectionStatus();  // 3 frames from construction
        light.UpdateConnectionStatus();  // none since
        EXPECT_EQ(light.m_bConnected, 0);
        EXPECT_EQ(light.GetSignBrightness(), 6);
        // 0xFFFF stands for no reading, which keeps a lost sensor apart from a dark one that
        // reports 0.
        EXPECT_EQ(light.GetLightLevel(), 0xFFFF);
        EXPECT_EQ(light.m_nLostSensorChecks, 1u);
        // thermal dimming may go below the minimum; the virtual brightness is 0 there
        light.m_bThermalActive = 1;
        light.m_nThermalLevel = 3;
        EXPECT_EQ(light.GetSignBrightness(), 3);
        EXPECT_EQ(light.GetVirtualBrightness(), 0);
    }
}

TEST(Temperature, ReadingsOffsetsAndFields)
{
    // The reading is one signed byte in data[0], so -40 travels as 0xD8.
    auto set = [](CTemperature& t, int v) {
        unsigned char data[5] = {static_cast<unsigned char>(static_cast<int8_t>(v)), 0, 0, 0, 0};
        t.Set(data);
    };
    // A change of 4 degrees is taken at once; one of 5 counts as a spike. Two such readings in a
    // row are ignored and the third is taken, so 20, 30, 31, 32 ends at 32.
    struct {
        std::vector<int> readings;
        int held;
    } runs[] = {
        {{20, 24}, 24}, {{20, 16}, 16}, {{20, 25}, 20}, {{20, 15}, 20}, {{20, 30, 31}, 20}, {{20, 30, 31, 32}, 32},
    };
    for (auto& r : runs) {
        CTemperature t;
        for (int v : r.readings)
            set(t, v);
        EXPECT_EQ(t.m_nTemperature, r.held) << r.readings.back();
    }
    // The offset is added before the conversion, and the division truncates towards zero. 25 - 3 =
    // 22 gives 39 + 32 = 71, and -1 gives -9 / 5 = -1, hence 31 rather than 30.
    struct {
        int reading, offset, c, f;
    } scales[] = {{25, -3, 22, 71}, {-40, 0, -40, -40}, {-1, 0, -1, 31}};
    for (auto& s : scales) {
        CTemperature t;
        set(t, s.reading);
        t.SetTemperatureOffset(s.offset);
        EXPECT_EQ(t.GetCelsiusTemp(), s.c);
        EXPECT_EQ(t.GetFahrenheitTemp(), s.f);
    }
    CTemperature t;
    char out[32];
    // Without a reading the whole text is replaced by "N/A", not just the %C in it.
    EXPECT_EQ(t.GetTemperatureField("T=%C", out, sizeof out, nullptr), 3);
    EXPECT_STREQ(out, "N/A");
    set(t, 22);
    // A doubled percent sign prints one, an unknown letter vanishes together with its percent
    // sign, and a single percent sign at the end is kept.
    struct {
        const char* format;
        const char* text;
    } fields[] = {{"T=%C", "T=22"}, {"100%%", "100%"}, {"A%xB", "AB"}, {"%F end%", "71 end%"}};
    for (auto& f : fields) {
        EXPECT_EQ(t.GetTemperatureField(f.format, out, sizeof out, nullptr), int(strlen(f.text)));
        EXPECT_STREQ(out, f.text) << f.format;
    }
    // The cache makes one value serve the whole text: -200 counts as unfilled, %C stores 22 there,
    // and %F then prints that same 22 instead of 71.
    int cache = -200;
    t.GetTemperatureField("%C/%F", out, sizeof out, &cache);
    EXPECT_STREQ(out, "22/22");
    EXPECT_EQ(cache, 22);
    EXPECT_EQ(t.GetTemperatureField("T=%C", nullptr, 10, nullptr), 0);
    EXPECT_EQ(t.GetTemperatureField("T=%C", out, 0, nullptr), 0);
    // the text stops at the caller's size
    EXPECT_EQ(t.GetTemperatureField("Temp %C degrees", out, 8, nullptr), 7);
    EXPECT_STREQ(out, "Temp 22");
    // a silent sensor returns to no reading
    t.UpdateConnectionStatus();
    t.UpdateConnectionStatus();
    EXPECT_EQ(t.m_nTemperature, -127);
    EXPECT_EQ(t.m_bNoReading, 1);
}

TEST(Humidity, ReadingsAndField)
{
    CHumidity h;
    auto set = [&](int v, int tenths) {
        // Whole percent goes in data[2] and tenths in data[3].
        unsigned char data[5] = {0, 0, static_cast<unsigned char>(v), static_cast<unsigned char>(tenths), 0};
        h.Set(data);
    };
    char out[32];
    h.GetHumidityField("%H%%", out, sizeof out);
    // Unlike the temperature field, a humidity without a reading is printed as a number, 255.0.
    EXPECT_STREQ(out, "255.0%");
    set(40, 0);
    set(49, 5);
    // The jump from 40 to 49.5 is ignored, while the 48 that follows is taken.
    EXPECT_EQ(h.m_nHumidity, 40);
    set(48, 0);
    EXPECT_EQ(h.GetHumidityField("%H%%", out, sizeof out), 5);
    EXPECT_STREQ(out, "48.0%");
    EXPECT_EQ(h.GetHumidityField("%H", out, 3), 2);
    EXPECT_STREQ(out, "48");
}

TEST(Gps, TimeAndDateSetTheClock)
{
    RunInKernel([] {
        // This is the hub's shared clock, not a local one. Zero offset and no daylight saving make
        // its time directly comparable with UTC seconds.
        CClock& clock = g_Peripheral.m_Clock;
        clock.SetTimeZoneOffset(0);
        clock.EnableDaylightSavings(false);
        mon_enads(0);
        clock.m_nConfiguredSource = 0;
        // The low bits of the first byte tell a time (1) from a date (2), and bit 6 must be set
        // for the message to count. The default 0x41 is thus a valid time message.
        auto time = [](CGPS& g, int h, int m, int s, unsigned char flags = 0x41) {
            unsigned char d[5] = {flags, static_cast<unsigned char>(h), static_cast<unsigned char>(m),
                                  static_cast<unsigned char>(s), 0};
            g.Set(d);
        };
        auto date = [](CGPS& g, int y, int mo, int day, int wd) {
            unsigned char d[5] = {0x42, static_cast<unsigned char>(mo), static_cast<unsigned char>(day),
                                  static_cast<unsigned char>(y - 2000), static_cast<unsigned char>(wd)};
            g.Set(d);
        };
        const long long expected = PythonTimegm(2024, 3, 10, 12, 0, 0);
        ASSERT_GT(expected, 0);
        {
            CGPS g;
            time(g, 12, 0, 0);
            date(g, 2024, 3, 10, 1);
            // Neither message sets the clock alone; the second of the pair does, in either order,
            // as the next block shows.
            EXPECT_EQ((long long)clock.GetGMTime(false), expected);
            EXPECT_EQ(clock.m_nEffectiveSource, 4);
        }
        {
            clock.SetGMTime(1000);
            // A fresh CGPS accepts the leap from 1000 to 2024. The limit on jumps applies once
            // this object has set a time.
            CGPS g;
            date(g, 2024, 3, 10, 1);
            time(g, 12, 0, 0);
            EXPECT_EQ((long long)clock.GetGMTime(false), expected);
            // a 3-hour jump is ignored, 1 hour applied
            time(g, 15, 0, 0);
            date(g, 2024, 3, 10, 1);
            EXPECT_EQ((long long)clock.GetGMTime(false), expected);
            time(g, 15, 0, 0);  // the second time message clears the pending pair
            // A refused pair leaves both flags set. The time message before this one therefore
            // counted as a repeat and cleared them, and this one opens a new pair that the date
            // completes: one hour is 3600 seconds.
            time(g, 13, 0, 0);
            date(g, 2024, 3, 10, 1);
            EXPECT_EQ((long long)clock.GetGMTime(false), expected + 3600);
        }
        {
            // two time messages in a row: nothing until a time and a date again
            clock.SetGMTime(1000);
            CGPS g;
            // The flags are static and shared by all CGPS objects, so a new object does not start
            // clean and they are reset by hand.
            CGPS::s_bTimeReceived = CGPS::s_bDateReceived = 0;
            time(g, 12, 0, 0);
            time(g, 12, 0, 1);
            date(g, 2024, 3, 10, 1);
            // The clock may tick while the test runs, so two seconds of drift are allowed.
            EXPECT_NEAR((double)clock.GetGMTime(false), 1000.0, 2.0);
            time(g, 12, 0, 0);
            // The date that came after the repeated time is still pending, so one more time
            // message completes the pair.
            EXPECT_EQ((long long)clock.GetGMTime(false), expected);
        }
        {
            // ignored: bit 6 clear, source 1, a field out of range
            clock.SetGMTime(1000);
            CGPS g;
            CGPS::s_bTimeReceived = CGPS::s_bDateReceived = 0;
            time(g, 12, 0, 0, 0x01);
            EXPECT_EQ(CGPS::s_bTimeReceived, 0);
            clock.m_nConfiguredSource = 1;
            time(g, 12, 0, 0);
            EXPECT_EQ(CGPS::s_bTimeReceived, 0);
            clock.m_nConfiguredSource = 4;
            // Month 13, day 32, weekday 8, hour 24 and minute 60 each lie one past the valid
            // range. A refused message must not even set its flag.
            date(g, 2024, 13, 10, 1);
            date(g, 2024, 3, 32, 1);
            date(g, 2024, 3, 10, 8);
            time(g, 24, 0, 0);
            time(g, 12, 60, 0);
            EXPECT_EQ(CGPS::s_bTimeReceived + CGPS::s_bDateReceived, 0);
            EXPECT_NEAR((double)clock.GetGMTime(false), 1000.0, 2.0);
            clock.m_nConfiguredSource = 0;
        }
        // The shared clock goes back to a realistic time instead of staying near 1000.
        clock.SetGMTime(static_cast<unsigned long>(expected));
    });
}

TEST(Counters, IncrementCatchUpAndText)
{
    CCounter c;
    // The arguments are step, start, end, options and the position in the real-time data. Steps of
    // 3 towards 10 would pass the end at 12, so the last value is cut to 10.
    c.Set(3, 0, 10, 0, 0);
    c.Start(false);
    std::vector<int> values;
    for (int i = 0; i < 4; ++i) {
        c.Increment();
        values.push_back(c.m_nValue);
    }
    EXPECT_EQ(values, (std::vector<int>{3, 6, 9, 10}));
    EXPECT_EQ(c.m_bFinished, 1);
    c.Increment();
    EXPECT_EQ(c.m_nValue, 10);

    // Init sets the value to start + step * seconds since activation and stops at the end: 100 -
    // 50 = 50 is still running, while 100 - 500 ends at 0. The last row adds 6000000000 to
    // INT32_MIN, so the sum too needs more than 32 bits before it is cut.
    struct {
        int step, start, end;
        unsigned char options;
        unsigned long ago;
        int value, finished;
    } catchUp[] = {
        {-1, 100, 0, 0, 50, 50, 0},
        {-1, 100, 0, 0, 500, 0, 1},
        {1, 0, 100, 0, 30, 30, 0},
        {1000000, 0, 2000000000, 1, 4000000, 2000000000, 1},  // the product leaves 32 bits
        {-1, 0, INT32_MIN, 1, 100, -100, 0},
        {2, INT32_MIN, INT32_MAX, 1, 3000000000ul, INT32_MAX, 1},
    };
    for (auto& k : catchUp) {
        CCounter t;
        t.Set(k.step, k.start, k.end, k.options, 0);
        t.SetActivationTime(1000000);
        EXPECT_EQ(t.Init(1000000 + k.ago), 0);
        EXPECT_EQ(t.m_nValue, k.value) << k.step << " " << k.ago;
        EXPECT_EQ(t.m_bFinished, k.finished);
    }
    CCounter first;
    first.Set(1, 0, 10, 0, 0);
    // Without an activation time, the first Init adopts the current time and returns 1; later
    // calls find it set and return 0.
    EXPECT_EQ(first.Init(5000), 1);
    EXPECT_EQ(first.m_nActivationTime, 5000u);
    EXPECT_EQ(first.Init(5000), 0);

    // The text has 13 characters. As a time, 93784 is 86400 + 7200 + 180 + 4, so 1 day 02:03.04.
    // INT32_MIN is 24855 days 03:14.08, whose five-digit day count pushes the seconds out of the
    // field. Its magnitude, 2147483648, does not fit in an int32_t.
    struct {
        int value;
        unsigned char options;
        const char* text;
    } texts[] = {
        {93784, 0, "+001 02:03.04"},
        {-3661, COUNTER_SIGNED, "-000 01:01.01"},
        {42, COUNTER_NUMBER | COUNTER_ZERO_FILL, "+000000000042"},
        {42, COUNTER_NUMBER, "+          42"},
        {-42, COUNTER_NUMBER | COUNTER_LEFT | COUNTER_SIGNED, "-42          "},
        {INT32_MIN, COUNTER_NUMBER | COUNTER_SIGNED, "-  2147483648"},
        {INT32_MIN, COUNTER_SIGNED, "-24855 03:14."},
    };
    for (auto& t : texts) {
        CCounter k;
        k.Set(1, t.value, t.value, t.options, 0);
        // One byte more than the text, and zeroed, so the comparison finds a terminator whatever
        // FormatText writes.
        char out[COUNTER_TEXT_LENGTH + 1] = {0};
        ASSERT_TRUE(k.FormatText(out));
        EXPECT_STREQ(out, t.text) << t.value;
    }
}

TEST(RealTimeData, WritesStayInsideTheBuffer)
{
    CPeripheral& hub = g_Peripheral;
    const char text[] = "0123456789";
    // The buffer has 20000 bytes. Ten bytes at 19990 just fit; at 19991 the write is refused as a
    // whole, not shortened. Position 20000 is refused even for a length of 0.
    EXPECT_EQ(hub.m_RTD.Write(19990, text, 10, true), 1);
    EXPECT_EQ(memcmp(hub.m_RTD.Read(19990), text, 10), 0);
    EXPECT_EQ(hub.m_RTD.Write(19991, text, 10, true), 0);
    EXPECT_EQ(hub.m_RTD.Write(20000, text, 0, true), 0);
    EXPECT_EQ(hub.m_RTD.Read(20000), nullptr);
    // With false as the last argument the text waits in a second copy, and readers see the old
    // content until UpdateRTD.
    EXPECT_EQ(hub.m_RTD.Write(0, "AB", 2, false), 1);
    EXPECT_EQ(hub.m_RTD.Read(0)[0], ' ');
    hub.m_RTD.UpdateRTD();
    EXPECT_EQ(hub.m_RTD.Read(0)[0], 'A');
    EXPECT_EQ(hub.m_RTD.WriteAll(100, '*', 3, true), 1);
    EXPECT_EQ(std::string(hub.m_RTD.Read(100), 4), "*** ");
    // a counter writes its text on increment with option bit 2
    CCounter c;
    // The counter starts at 5, so one increment puts 6, padded to 13 characters, at position 500.
    c.Set(1, 5, 10, COUNTER_NUMBER | COUNTER_TO_RTD, 500);
    c.Start(false);
    EXPECT_EQ(c.Increment(), 1);
    EXPECT_EQ(std::string(hub.m_RTD.Read(500), 13), "+           6");
}

TEST(OutputPorts, TableAndTimes)
{
    CIOManager io;
    auto port = [](int n, uint32_t board) {
        CIOPort p;
        p.m_nPort = static_cast<int8_t>(n);
        p.m_nBoardId = board;
        return p;
    };
    // Entries are found by port number, so the second entry for port 3 replaces the first in
    // place: the count stays 2 and the board changes from 1 to 9.
    CIOPort p3 = port(3, 1), p5 = port(5, 2), p3b = port(3, 9);
    io.AddEntry(&p3);
    io.AddEntry(&p5);
    io.AddEntry(&p3b);
    EXPECT_EQ(io.m_nPorts, 2);
    EXPECT_EQ(io.m_Ports[0].m_nBoardId, 9u);
    // Forty entries, ports 10 to 49, fill the table. The new port 99 is then dropped, while port
    // 12 is still updated in its place at index 2.
    CIOManager full;
    for (int i = 0; i < 40; ++i) {
        CIOPort p = port(i + 10, 1);
        full.AddEntry(&p);
    }
    CIOPort extra = port(99, 7), again = port(12, 7);
    full.AddEntry(&extra);
    full.AddEntry(&again);
    EXPECT_EQ(full.m_nPorts, 40);
    EXPECT_EQ(full.m_Ports[2].m_nBoardId, 7u);
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(full.m_Ports[i].m_nPort, 99);

    // InitPort finds the entry by port number and copies the times from the request. Both times 0
    // give a countdown of -1, given times on an inactive port give 0, and an active port starts at
    // its on time plus 1, here 11.
    CIOPort ask = port(5, 0);
    io.InitPort(&ask);
    EXPECT_EQ(io.m_Ports[1].m_nCountdown, -1);
    ask.m_nOnTime = 10;
    ask.m_nOffTime = 5;
    io.InitPort(&ask);
    EXPECT_EQ(io.m_Ports[1].m_nOnTime, 10u);
    EXPECT_EQ(io.m_Ports[1].m_nOffTime, 5u);
    EXPECT_EQ(io.m_Ports[1].m_nCountdown, 0);
    io.m_Ports[1].m_bActive = 1;
    io.InitPort(&ask);
    EXPECT_EQ(io.m_Ports[1].m_nCountdown, 11);
}

TEST(DcioBoard, FirstInputReturnsTheDisplayToNormal)
{
    RunInKernel([] {
        g_Log.SetLogLevel(255);
        CDcioBoard board;
        EXPECT_EQ(board.m_nIdentifier, 0x4222Fu);
        // Starting from mode 1 with SYSTEM.XML removed makes both effects visible: the mode falls
        // to 0 and the file is written anew.
        g_Display.SetMode(1, 0, 0);
        FlashRemove("SYSTEM.XML");
        unsigned char on[5] = {0x01, 0, 0, 0, 0};
        board.Set(on);
        EXPECT_EQ(board.m_nInput1, 1);
        EXPECT_EQ(g_Display.displayMode, 0);
        std::string system, log;
        EXPECT_TRUE(FlashFile("SYSTEM.XML", &system));
        ASSERT_TRUE(FlashFile("LOG.XML", &log) || CardFile("LOG.XML", &log));
        // The search text must match the logged text letter for letter, its spelling included.
        EXPECT_NE(log.find("ENCLOSTURE STATE"), std::string::npos);

        g_Display.SetMode(1, 0, 0);
        FlashRemove("SYSTEM.XML");
        // Disabling the input stops its effects but not its tracking: m_nInput1 still follows the
        // bit, while the mode and the file are left alone.
        board.m_bInput1Enabled = 0;
        board.Set(on);
        EXPECT_EQ(board.m_nInput1, 1);
        EXPECT_EQ(g_Display.displayMode, 1);
        EXPECT_FALSE(FlashFile("SYSTEM.XML", &system));

        // The second input is inverted: bit 1 set reads as 0 and bit 1 clear reads as 1. The first
        // input follows bit 0 directly.
        unsigned char two[5] = {0x02, 0, 0, 0, 0}, none[5] = {0, 0, 0, 0, 0};
        board.Set(two);
        EXPECT_EQ(board.m_nInput2, 0);
        EXPECT_EQ(board.m_nInput1, 0);
        board.Set(none);
        EXPECT_EQ(board.m_nInput2, 1);
    });
}

TEST(ModuleThermalControl, OverridesAndFlags)
{
    CN4100ModuleThermalControl t;
    // The second argument is a mask that adds to those already enabled: 0x04 | 0x02 = 0x06. The
    // state keeps 0x04 alone, because the second call forces its fan off.
    t.EnableFanOverride(1, 0x04, true);
    t.EnableFanOverride(1, 0x02, false);
    EXPECT_EQ(t.m_nOverrideEnable[1], 0x06);
    EXPECT_EQ(t.m_nOverrideState[1], 0x04);
    t.DisableFanOverride(1, 0x06);
    EXPECT_EQ(t.m_nOverrideEnable[1], 0);
    // Dimming of module i is reported in bit 4 + i and relief in bit i, so modules 1 and 3 give
    // 0x20 | 0x80 = 0xA0 and relief of module 0 gives 0x01.
    t.m_bThermalDimming[1] = t.m_bThermalDimming[3] = 1;
    t.m_bThermalRelief[0] = 1;
    EXPECT_EQ(t.GetModuleThermalDimming(), 0xA0u);
    EXPECT_EQ(t.GetModuleThermalRelief(), 0x01u);
    // Dimming and relief do not switch the fans on by themselves; one module with automatic fans
    // is enough.
    EXPECT_EQ(t.GetFansEnable(), 0);
    t.m_bAutoFans[2] = 1;
    EXPECT_EQ(t.GetFansEnable(), 1);
}

TEST(PeripheralTask, TakesOneFramePerWakeUpFromTheNodeModels)
{
    // The task's count of frames per wake-up needs an empty bus: replies the
    // node models gave to earlier tests' frames would wait ahead of ours.
    FreshBoard();
    RunInKernel([] {
        CanNodeModels& models = board_can_nodes();
        board_config_set("can_gps", "1");
        board_config_set("can_humidity_sensor", "1");
        board_config_set("can_dcio", "1");
        board_config_set("can_light_ident_a", "0x0102");
        board_can_nodes_load();
        models.light.reading = 253;
        models.temperature.degrees = -5;
        models.humidity.percent = 55;
        models.humidity.tenths = 5;
        models.gps.fixed = true;
        models.gps.gmt = PythonTimegm(2024, 3, 10, 12, 0, 0);
        CPeripheral& hub = g_Peripheral;
        hub.m_Clock.SetTimeZoneOffset(0);
        hub.m_Clock.EnableDaylightSavings(false);
        hub.m_Clock.m_nConfiguredSource = 0;
        mon_enads(0);
        // The hub is global and keeps what earlier tests left in it, so the nodes are set back
        // before the first poll.
        hub.m_Light.SetDefault();
        hub.m_Light.m_bCanSensor = 0;
        hub.m_Light.m_nIdentA = 0;
        hub.m_Light.m_nIgnoredReadings = 0;
        hub.m_Temperature.SetDefault();
        hub.m_Temperature.m_bNoReading = 1;
        hub.m_Humidity.SetDefault();
        // A skip flag left by an earlier reading would swallow the first poll, and that node would
        // never answer.
        for (CCANNode* node : {static_cast<CCANNode*>(&hub.m_Light), static_cast<CCANNode*>(&hub.m_Temperature),
                               static_cast<CCANNode*>(&hub.m_Humidity)})
            node->m_bSkipNextPoll = 0;
        CGPS::s_bTimeReceived = CGPS::s_bDateReceived = 0;
        hub.m_GPS.m_nLastGpsTime = 0;
        mon_caninit(1, 6, 200);
        // Static, because the pool hands out memory from this array and must not lose it when the
        // lambda returns.
        static unsigned char pool[16384];
        memset(&g_BytePool, 0, sizeof g_BytePool);
        ASSERT_EQ(tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("test pool"), pool, sizeof pool), TX_SUCCESS);
        hub.Init();
        ASSERT_EQ(hub.m_bStarted, 1);
        // the peripheral line of the interrupt controller reaches `external`
        board_set_interrupt_handlers(external, nullptr);
        // Reading the mask first keeps the other enabled interrupt lines as they are.
        ppcMtuicer(ppcMfuicer() | INT_PERIPHERAL);

        // Type 2 asks for the identification, which the model answers with the configured 0x0102;
        // type 0 asks for a reading.
        hub.Poll(PERIPHERAL_LIGHT, CAN_ID_LIGHT, 2, 0);
        hub.Poll(PERIPHERAL_LIGHT, CAN_ID_LIGHT, 0, 0);
        hub.Poll(PERIPHERAL_TEMPERATURE, CAN_ID_TEMPERATURE, 0, 0);
        hub.Poll(PERIPHERAL_HUMIDITY, CAN_ID_HUMIDITY, 0, 0);
        hub.Poll(PERIPHERAL_GPS, CAN_ID_GPS, 0, 0);
        hub.Poll(PERIPHERAL_DCIO, DCIO_IDENTIFIER, 0, 0);
        // The sleep lets the task and the node models run; after it the bus must be drained.
        tx_thread_sleep(50);
        EXPECT_EQ(board_can_bus().Pending(), 0u);
        EXPECT_EQ(hub.m_Light.m_nIdentA, 0x0102);
        EXPECT_EQ(hub.m_Light.GetLightLevel(), 253);
        EXPECT_EQ(hub.m_Light.m_nAutoLevel, 50);
        EXPECT_EQ(hub.m_Temperature.GetCelsiusTemp(), -5);
        EXPECT_EQ(hub.m_Humidity.m_nHumidity, 55);
        EXPECT_EQ(hub.m_Humidity.m_nTenths, 5);
        EXPECT_EQ((long long)hub.m_Clock.GetGMTime(false), models.gps.gmt);

        // a reading asked to skip the next poll; a silenced node answers nothing
        board_can_bus().ClearSent();
        hub.Poll(PERIPHERAL_LIGHT, CAN_ID_LIGHT, 0, 0);
        EXPECT_TRUE(board_can_bus().SentFrames().empty());
        models.light.silent = true;
        hub.Poll(PERIPHERAL_LIGHT, CAN_ID_LIGHT, 0, 0);
        tx_thread_sleep(20);
        // The request still goes out to a silent node; what is missing is the reply.
        EXPECT_EQ(board_can_bus().SentFrames().size(), 1u);
        models.light.silent = false;

        // without the interrupt the task takes one frame per wake-up
        g_IsrHooks.peripheralEvent = nullptr;
        models.light.Spike(board_can_bus(), 400);
        models.light.Spike(board_can_bus(), 410);
        models.light.Spike(board_can_bus(), 420);
        tx_thread_sleep(5);
        EXPECT_EQ(board_can_bus().Pending(), 3u);
        hub.SignalEvent();
        tx_thread_sleep(1);
        EXPECT_EQ(board_can_bus().Pending(), 2u);
        tx_thread_sleep(PERIPHERAL_WAIT_TICKS + 10);  // the time-out wakes it too
        EXPECT_EQ(board_can_bus().Pending(), 1u);
        hub.SignalEvent();
        tx_thread_sleep(1);
        // The level was 253, so 400 and 410 were the two ignored jumps, taken from the bus by the
        // signal and the time-out.
        EXPECT_EQ(hub.m_Light.GetLightLevel(), 420);  // the spike run: two ignored, the third taken

        // the DCIO board reports by itself and asks with a node request
        board_can_bus().ClearSent();
        hub.SignalEvent();
        models.dcio.NodeRequest(board_can_bus(), 0x05);
        tx_thread_sleep(5);
        // The hook is still off, so the task has to be woken by hand for each frame the model puts
        // on the bus.
        hub.SignalEvent();
        tx_thread_sleep(5);
        std::vector<CanFrame> ack = board_can_bus().SentFrames();
        ASSERT_EQ(ack.size(), 1u);
        EXPECT_EQ(ack[0].identifier, DCIO_IDENTIFIER);
        EXPECT_EQ(Hex(ack[0]), "C5 01 01 00 00 00 00 00");
        models.dcio.inputs = 0x02;
        models.dcio.ReportInputs(board_can_bus());
        tx_thread_sleep(5);
        hub.SignalEvent();
        tx_thread_sleep(5);
        // The reported 0x02 sets bit 1, and the second input is inverted, so it reads as 0.
        EXPECT_EQ(hub.m_DcioBoard.m_nInput2, 0);
        g_IsrHooks.peripheralEvent = nullptr;
        // The node settings are board-wide, so they are put back and loaded again for the tests
        // that follow.
        for (const char* key : {"can_gps", "can_humidity_sensor", "can_dcio"})
            board_config_set(key, "0");
        board_config_set("can_light_ident_a", "1");
        board_can_nodes_load();
        // The line is masked before the handler is removed, so no peripheral interrupt can arrive
        // without one.
        ppcMtuicer(ppcMfuicer() & ~INT_PERIPHERAL);
        board_set_interrupt_handlers(nullptr, nullptr);
    });
}

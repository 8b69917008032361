// Trace output: dropped with no console, formatted and cut at 399 characters.
#include <gtest/gtest.h>

#include <string>

#include "comm/ip_printf.h"

namespace {

std::string g_sent;
int g_sends = 0;

void Capture(const unsigned char* data, unsigned long length)
{
    // Copied by length, so a terminator counted in it would end up in g_sent and fail the
    // comparisons.
    g_sent.assign(reinterpret_cast<const char*>(data), length);
    ++g_sends;
}

struct IpPrintf : ::testing::Test {
    void SetUp() override { g_sent.clear(); g_sends = 0; }
    // The sender outlasts a test; left set, it would break the test that expects no console.
    void TearDown() override { ip_printf_set_sender(nullptr); }
};

TEST_F(IpPrintf, DroppedWhileNoConsoleIsOpen)
{
    EXPECT_EQ(0, ip_printf("PLAY = %s\n\r", "A.KWIM"));
    EXPECT_EQ(0, g_sends);
}

TEST_F(IpPrintf, SendsTheFormattedTextWithoutItsTerminator)
{
    ip_printf_set_sender(Capture);
    // The result is 0 here as for dropped text, so only g_sends tells the two apart.
    EXPECT_EQ(0, ip_printf("got = %s, duration = %d\n\r", "A.BMP", 605));
    EXPECT_EQ(1, g_sends);
    EXPECT_EQ("got = A.BMP, duration = 605\n\r", g_sent);
}

TEST_F(IpPrintf, LongTextIsCutTo399Characters)
{
    ip_printf_set_sender(Capture);
    std::string exact(399, 'x');
    ip_printf("%s", exact.c_str());
    EXPECT_EQ(exact, g_sent);
    std::string longer(1000, 'y');
    // Formats to 1001 characters; the first 399 are sent, without the "!".
    ip_printf("%s!", longer.c_str());
    EXPECT_EQ(std::string(399, 'y'), g_sent);
}

}  // namespace

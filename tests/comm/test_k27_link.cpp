// The K27 framing layer between a recording transport below and a command
// layer double above: what goes on the wire for each packet the host sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/CK27DataLinkLayer.h"
#include "schedule/CScheduleManager.h"
#include "tests/comm/K27Frames.h"

namespace {

using namespace k27test;

// The wire below the layer: everything it sends.
class Wire : public CProtocol {
 public:
  int Poll() override { return 0; }
  int SendData(unsigned char* data, unsigned long length) override {
    sent.insert(sent.end(), data, data + length);
    return 0;
  }
  int ProcessData(unsigned char*, unsigned long) override { return -1; }
  Bytes Take() {
    Bytes out;
    out.swap(sent);
    return out;
  }
  Bytes sent;
};

// The command layer double: keeps each payload and answers with `reply`.
class Commands : public CProtocol {
 public:
  int Poll() override { return 0; }
  int SendData(unsigned char*, unsigned long) override { return -1; }
  int ProcessData(unsigned char* data, unsigned long count) override {
    received.emplace_back(data, data + count);
    if (!reply.empty()) m_pLowerLayer->SendData(reply.data(), reply.size());
    return static_cast<int>(count);
  }
  std::vector<Bytes> received;
  Bytes reply;
};

struct Link {
  Link(uint8_t address = 1, bool security = false, uint8_t multiplier = 1) {
    wire.SetLayers(&link, nullptr);
    link.SetLayers(&commands, &wire);
    commands.SetLayers(nullptr, &link);
    link.Configure(1, true, false, 1);
    link.Configure(address, false, security, multiplier);
  }
  Bytes Feed(const Bytes& bytes) {
    Bytes copy = bytes;
    link.ProcessData(copy.data(), copy.size());
    return wire.Take();
  }
  Wire wire;
  CK27DataLinkLayer link;
  Commands commands;
};

TEST(K27Link, LinkLevelQueriesAreAnsweredByTheLayerItself) {
  Link l(7, false, 16);
  l.link.EnableBroadcast(241);
  l.link.EnableBroadcast(255);
  l.link.EnableBroadcast(200);  // not a broadcast address: ignored
  struct Case {
    uint8_t type;
    Bytes expected;
  } cases[] = {
      {3, reply(7, 3, 1, {0x02, 0xFF})},
      {7, reply(7, 7, 1, {0x02, 0xFF, 16})},
      {11, reply(7, 11, 1, {0x01, 0x40})},
      {10, reply(7, 2, 1)},  // no broadcast received yet
      {4, reply(7, 4, 1)},   // a controller's own type from the host
      {13, reply(7, 4, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, l.Feed(packet(7, c.type, 1))) << int(c.type);
    l.link.StartConnection();  // forget the tag
  }
  EXPECT_TRUE(l.commands.received.empty());
}

TEST(K27Link, DataReachesTheCommandLayerWithItsChecksumByteAndTheReplyIsFramed) {
  Link l(5);
  l.commands.reply = {0x80, 15, 0, 0, 0, 0, 0, 0};
  Bytes payload = {0x80, 15, 0, 1, 2};
  EXPECT_EQ(reply(5, 1, 3, l.commands.reply), l.Feed(packet(5, 0, 3, &payload)));
  ASSERT_EQ(1u, l.commands.received.size());
  Bytes withChecksum = payload;
  withChecksum.push_back(negated_sum(payload.data(), payload.size()));
  EXPECT_EQ(withChecksum, l.commands.received[0]);

  // An empty data packet still carries its checksum byte 0x00.
  Bytes empty;
  Bytes p = packet(5, 0, 4, &empty);
  ASSERT_EQ(7u, p.size());
  EXPECT_EQ(0, p.back());
  l.Feed(p);
  ASSERT_EQ(2u, l.commands.received.size());
  EXPECT_EQ(Bytes{0}, l.commands.received[1]);
}

TEST(K27Link, ARepeatedTagGetsTheSameReplyAgainWithoutAnotherCommand) {
  Link l(5);
  l.commands.reply = {1, 2, 3};
  Bytes payload = {9};
  Bytes first = l.Feed(packet(5, 0, 6, &payload));
  l.commands.reply = {4, 5, 6};
  EXPECT_EQ(first, l.Feed(packet(5, 0, 6, &payload)));
  EXPECT_EQ(1u, l.commands.received.size());
  // A link query is answered afresh whatever its tag.
  EXPECT_EQ(reply(5, 3, 6, {0x02, 0xFF}), l.Feed(packet(5, 3, 6)));
  // ... and its tag counts as the last one.
  EXPECT_EQ(reply(5, 3, 6, {0x02, 0xFF}), l.Feed(packet(5, 0, 6, &payload)));
  // A new connection forgets the tag.
  l.link.StartConnection();
  EXPECT_EQ(reply(5, 1, 6, {4, 5, 6}), l.Feed(packet(5, 0, 6, &payload)));
}

TEST(K27Link, BrokenPacketsAreDroppedOrRefused) {
  Link l(5);
  Bytes payload = {1, 2, 3};
  Bytes badHeader = packet(5, 0, 1, &payload);
  badHeader[5] ^= 1;
  // Silent, and the next 0x55 0xAA starts a new packet.
  Bytes both = badHeader;
  Bytes good = packet(5, 3, 2);
  both.insert(both.end(), good.begin(), good.end());
  EXPECT_EQ(reply(5, 3, 2, {0x02, 0xFF}), l.Feed(both));

  Bytes badPayload = packet(5, 0, 3, &payload);
  badPayload.back() ^= 1;
  EXPECT_EQ(reply(5, 2, 3), l.Feed(badPayload));
  EXPECT_TRUE(l.commands.received.empty());

  // Repeated sync bytes before the address, and a cut-short packet completed
  // by the bytes that follow (then failing its checksum).
  Bytes p = {0x55, 0x55, 0x55};
  Bytes q = packet(5, 0, 4, &payload);
  p.insert(p.end(), q.begin() + 1, q.end());
  EXPECT_TRUE(l.Feed(p).empty());
  EXPECT_EQ(1u, l.commands.received.size());
  Bytes cut = packet(5, 0, 5, &payload);
  cut.resize(cut.size() - 2);
  EXPECT_TRUE(l.Feed(cut).empty());
  // The next packet's first two bytes end it: a refusal, then its rest is lost.
  EXPECT_EQ(reply(5, 2, 5), l.Feed(packet(5, 3, 6)));
}

TEST(K27Link, LongRequestsAndLongReplies) {
  Link l(9, false, 16);
  Bytes payload(64);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  l.commands.reply.assign(100, 0xA5);
  Bytes out = l.Feed(packet(9, 5, 2, &payload, 4));
  ASSERT_EQ(1u, l.commands.received.size());
  EXPECT_EQ(65u, l.commands.received[0].size());
  Bytes expected(100, 0xA5);
  expected.resize(112, 0);
  EXPECT_EQ(reply(9, 6, 2, expected, 7), out);
  EXPECT_EQ(6u + 112 + 1, out.size());

  // A short request clears the long mode; a reply above 255 bytes is long.
  Bytes small = {1};
  l.commands.reply.assign(300, 1);
  out = l.Feed(packet(9, 0, 3, &small));
  Bytes big(300, 1);
  big.resize(304, 0);
  EXPECT_EQ(reply(9, 6, 3, big, 19), out);
  l.commands.reply.assign(20, 2);
  EXPECT_EQ(reply(9, 1, 4, Bytes(20, 2)), l.Feed(packet(9, 0, 4, &small)));
}

TEST(K27Link, ALongReplyNeverOutgrowsItsLengthByte) {
  // Multiplier 1 (a serial port): at most 255 bytes go out.
  Link l(9);
  Bytes small = {1};
  l.commands.reply.assign(1000, 3);
  Bytes out = l.Feed(packet(9, 0, 1, &small));
  EXPECT_EQ(reply(9, 6, 1, Bytes(255, 3), 255), out);
}

TEST(K27Link, BroadcastsAndTheGlobalAddressAreProcessedWithoutReply) {
  Link l(5);
  l.commands.reply = {1};
  Bytes addr250 = {250};
  EXPECT_EQ(reply(5, 1, 1), l.Feed(packet(5, 8, 1, &addr250)));
  Bytes payload = {7};
  EXPECT_TRUE(l.Feed(packet(250, 0, 2, &payload)).empty());
  EXPECT_EQ(1u, l.commands.received.size());
  // Repeated tag on the broadcast address: dropped.
  EXPECT_TRUE(l.Feed(packet(250, 0, 2, &payload)).empty());
  EXPECT_EQ(1u, l.commands.received.size());
  EXPECT_EQ(reply(5, 1, 3), l.Feed(packet(5, 10, 3)));
  // A broadcast with a bad payload checksum clears the status.
  Bytes bad = packet(250, 0, 4, &payload);
  bad.back() ^= 0x10;
  EXPECT_TRUE(l.Feed(bad).empty());
  EXPECT_EQ(reply(5, 2, 5), l.Feed(packet(5, 10, 5)));

  // Address 0: processed, never answered, a repeated tag dropped.
  EXPECT_TRUE(l.Feed(packet(0, 0, 6, &payload)).empty());
  EXPECT_TRUE(l.Feed(packet(0, 0, 6, &payload)).empty());
  EXPECT_EQ(2u, l.commands.received.size());
  EXPECT_TRUE(l.Feed(packet(0, 3, 7)).empty());

  // A disabled broadcast address and another controller's address: ignored.
  EXPECT_EQ(reply(5, 1, 8), l.Feed(packet(5, 9, 8, &addr250)));
  EXPECT_TRUE(l.Feed(packet(250, 0, 9, &payload)).empty());
  EXPECT_TRUE(l.Feed(packet(6, 0, 9, &payload)).empty());
  EXPECT_EQ(2u, l.commands.received.size());
}

TEST(K27Link, AnOwnAddressOfZeroOrAbove240AcceptsNothing) {
  for (uint8_t own : {0, 241, 255}) {
    Link l(own);
    Bytes payload = {1};
    for (uint8_t to : {own, uint8_t(0), uint8_t(1)}) {
      EXPECT_TRUE(l.Feed(packet(to, 3, 1)).empty()) << int(own);
      EXPECT_TRUE(l.Feed(packet(to, 0, 2, &payload)).empty()) << int(own);
    }
    EXPECT_TRUE(l.commands.received.empty());
  }
}

TEST(K27Link, WhileClosedOnlyDataAndLinkQueriesPass) {
  Link l(5, true);
  EXPECT_EQ(0, l.link.m_bAuthenticated);
  EXPECT_EQ(0, l.commands.m_bAuthenticated);
  Bytes addr = {241};
  EXPECT_EQ(reply(5, 2, 1), l.Feed(packet(5, 8, 1, &addr)));
  EXPECT_EQ(reply(5, 2, 2), l.Feed(packet(5, 11, 2)));
  EXPECT_EQ(reply(5, 3, 3, {0x02, 0xFF}), l.Feed(packet(5, 3, 3)));
  Bytes payload = {0x80, 24};
  l.Feed(packet(5, 0, 4, &payload));
  EXPECT_EQ(1u, l.commands.received.size());
  // The command layer opened (authenticated); a new connection closes it.
  l.commands.m_bAuthenticated = 1;
  l.link.StartConnection();
  EXPECT_EQ(0, l.commands.m_bAuthenticated);
}

TEST(K27Link, BaudRatesOutsideTheListAreRefused) {
  Link l(5);
  struct Case {
    uint32_t rate;
    uint8_t type;
  } cases[] = {{9600, 2}, {1200, 2}, {57600, 1}, {115200, 1}, {2400, 1}, {0, 2}};
  uint8_t tag = 1;
  for (const Case& c : cases) {
    Bytes rate = rate_bytes(c.rate);
    EXPECT_EQ(reply(5, c.type, tag), l.Feed(packet(5, 12, tag, &rate))) << c.rate;
    tag = static_cast<uint8_t>((tag + 1) & 0x0F);
  }
  // Rate bytes the request does not hold count as 0 (not what an earlier
  // packet left in the buffer).
  Bytes junk = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  l.Feed(packet(5, 0, tag, &junk));
  tag = static_cast<uint8_t>((tag + 1) & 0x0F);
  Bytes shortRate = {0x00, 0xC2, 0x01};
  EXPECT_EQ(reply(5, 1, tag), l.Feed(packet(5, 12, tag, &shortRate)));
}

TEST(K27Link, TheSchedulesFlagIsSetByAnyHeaderToThisController) {
  Link l(5);
  g_ScheduleManager.m_LinkActivity.Take();
  l.Feed(packet(6, 3, 1));
  EXPECT_FALSE(g_ScheduleManager.m_LinkActivity.Noted());
  l.Feed(packet(5, 3, 1));
  EXPECT_TRUE(g_ScheduleManager.m_LinkActivity.Noted());
}

}  // namespace

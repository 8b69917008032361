// Raw ICMP datagrams as the host delivers them: which are answers to echo
// requests, and what they say.
#include <gtest/gtest.h>

#include <vector>

#include "IcmpParse.h"

namespace {

// Builds an IPv4 datagram of protocol 1 around the payload, with total length and checksum left
// zero. The header is resized to ihl * 4 bytes: 6 adds four zero option bytes, while 4 cuts it to
// 16, so the payload then starts at byte 16.
std::vector<unsigned char> Ip(std::vector<unsigned char> payload, int ihl = 5) {
  std::vector<unsigned char> d = {static_cast<unsigned char>(0x40 | ihl), 0, 0, 0, 0, 0, 0, 0, 64, 1, 0, 0,
                                  127, 0, 0, 1, 127, 0, 0, 1};
  d.resize(static_cast<size_t>(ihl) * 4, 0);
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

TEST(IcmpParse, EchoRepliesAndTimeExceededQuotingAnEchoRequest) {
  const std::vector<unsigned char> request = {8, 0, 0, 0, 0x12, 0x34, 0, 9};
  std::vector<unsigned char> quoted = Ip(request);
  std::vector<unsigned char> exceeded = {11, 0, 0, 0, 0, 0, 0, 0};
  // The error quotes the request's IP header and its 8 ICMP bytes, so a parsed id and sequence
  // number (0x1234, 9) come from the quote.
  exceeded.insert(exceeded.end(), quoted.begin(), quoted.end());
  std::vector<unsigned char> unreachable = exceeded;
  unreachable[0] = 3;
  // The whole datagram is 20 + 8 + 20 + 8 = 56 bytes; without its last byte the quoted request has
  // only 7 of its 8.
  std::vector<unsigned char> cut = Ip(exceeded);
  cut.pop_back();
  std::vector<unsigned char> longHeader = Ip({0, 0, 0, 0, 0, 0, 0, 1});
  longHeader[0] = 0x4F;  // 60 bytes of header in a 28-byte datagram
  std::vector<unsigned char> quotedReply = exceeded;
  // Past the 8-byte error header and the 20-byte quoted IP header lies the quoted type, turned
  // from 8 (request) into 0 (reply).
  quotedReply[8 + 20] = 0;
  struct Case {
    const char* what;
    std::vector<unsigned char> datagram;
    bool ok;
    bool reply;
    uint16_t seq;
  } cases[] = {
      {"echo reply", Ip({0, 0, 0, 0, 0x12, 0x34, 0, 7, 'x'}), true, true, 7},
      {"echo reply after IP options", Ip({0, 0, 0, 0, 0x12, 0x34, 0, 8}, 6), true, true, 8},
      {"time exceeded", Ip(exceeded), true, false, 9},
      {"echo request (our own, on loopback)", Ip(request), false, false, 0},
      {"destination unreachable", Ip(unreachable), false, false, 0},
      {"time exceeded quoting no echo request", Ip(quotedReply), false, false, 0},
      {"time exceeded cut short", cut, false, false, 0},
      {"header length past the end", longHeader, false, false, 0},
      {"header length below 20", Ip({0, 0, 0, 0, 0, 0, 0, 1}, 4), false, false, 0},
      {"empty", {}, false, false, 0},
  };
  for (const Case& c : cases) {
    IcmpRawAnswer a{};
    ASSERT_EQ(c.ok, icmp_parse_raw(c.datagram.data(), c.datagram.size(), &a)) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(c.reply, a.reply) << c.what;
    EXPECT_EQ(0x1234, a.id) << c.what;
    EXPECT_EQ(c.seq, a.seq) << c.what;
    // The message must reach the datagram's end: 20 + 9 = 29 for the first case.
    EXPECT_EQ(c.datagram.size(), a.offset + a.length) << c.what;
  }
}

}  // namespace

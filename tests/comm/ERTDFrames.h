// ERTD frames as a scoreboard builds them, for the tests: 0x16, eight header
// characters, the payload, 0x04, the checksum in two upper-case hexadecimal
// digits (header, payload and 0x04 summed modulo 256), a terminator byte.
#ifndef TESTS_COMM_ERTDFRAMES_H
#define TESTS_COMM_ERTDFRAMES_H

#include <cstdio>
#include <string>

namespace ertdtest {

inline std::string checksum(const std::string& summed) {
  unsigned sum = 0;
  for (unsigned char c : summed) sum += c;
  char text[3];
  snprintf(text, sizeof text, "%02X", sum & 0xFF);
  return text;
}

// A request with the command text (0x01 added before it); header "1" and
// seven "0" unless given; terminator 0x17.
inline std::string frame(const std::string& command, const std::string& header = "10000000") {
  std::string summed = header + "\x01" + command + "\x04";
  return "\x16" + summed + checksum(summed) + "\x17";
}

// The response frame to a request whose first header character was `first`.
inline std::string response(const std::string& code, char first = '1') {
  std::string summed = std::string(1, first) + "0000000\x01" "900" + code + "\x04";
  return "\x16" + summed + checksum(summed) + "\x17";
}

}  // namespace ertdtest

#endif

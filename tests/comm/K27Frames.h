// K27 packets as a host builds them, for the tests: header checksum so that
// bytes 0-5 add up to 0, payload checksum so that payload and checksum do.
#ifndef TESTS_COMM_K27FRAMES_H
#define TESTS_COMM_K27FRAMES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace k27test {

using Bytes = std::vector<uint8_t>;

inline uint8_t negated_sum(const uint8_t* p, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<uint8_t>(-sum);
}

// A packet; `payload` null: header only; lengthByte -1: the payload's size.
inline Bytes packet(uint8_t address, uint8_t type, uint8_t tag, const Bytes* payload = nullptr,
                    int lengthByte = -1) {
  Bytes p(payload ? 6 + payload->size() + 1 : 6);
  p[0] = 0x55;
  p[1] = 0xAA;
  p[2] = address;
  p[3] = static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : (payload ? payload->size() : 0));
  p[4] = static_cast<uint8_t>((tag << 4) | type);
  p[5] = negated_sum(p.data(), 5);
  if (payload) {
    std::copy(payload->begin(), payload->end(), p.begin() + 6);
    p.back() = negated_sum(payload->data(), payload->size());
  }
  return p;
}

// What the controller at `address` answers (no payload: header only).
inline Bytes reply(uint8_t address, uint8_t type, uint8_t tag, const Bytes& payload = {}, int lengthByte = -1) {
  return packet(address, type, tag, payload.empty() ? nullptr : &payload, lengthByte);
}

inline Bytes rate_bytes(uint32_t rate) {
  return {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16), uint8_t(rate >> 24)};
}

}  // namespace k27test

#endif

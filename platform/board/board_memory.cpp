// Memory areas at board addresses.  The board's RAM is laid out from
// 0x00100000 up; each registered area gets a 4 KB aligned range there, so that
// 32-bit descriptors and registers can point into it.
#include <malloc.h>

#include <string>
#include <vector>

#include "board_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define R7_HEAP_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define R7_HEAP_SANITIZER 1
#endif
#endif
#ifdef R7_HEAP_SANITIZER
// The sanitizer runtime's count of the bytes its allocator hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

const uint32_t kRamStart = 0x00100000u;
const uint32_t kRamEnd = 0x10000000u;  // 256 MB of board RAM
const uint32_t kAlign = 0x1000u;

struct Area {
  std::string name;
  uint8_t* host;
  uint32_t size;
  uint32_t address;
};

std::vector<Area> g_areas;  // sorted by board address

uint32_t round_up(uint32_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

uint32_t board_memory_register(const char* name, void* base, uint32_t size) {
  uint8_t* host = static_cast<uint8_t*>(base);
  if (host == nullptr || size == 0) {
    board_fault("memory area \"%s\" registered without memory", name);
    return 0;
  }
  for (const Area& a : g_areas) {
    if (a.host == host && a.size == size) return a.address;  // again after a restart
    if (host < a.host + a.size && a.host < host + size) {
      board_fault("memory area \"%s\" overlaps \"%s\"", name, a.name.c_str());
      return 0;
    }
  }
  // First fit between the areas already placed.
  uint32_t candidate = kRamStart;
  size_t at = 0;
  for (; at < g_areas.size(); ++at) {
    if ((uint64_t)candidate + size <= g_areas[at].address) break;
    candidate = round_up(g_areas[at].address + g_areas[at].size);
  }
  if ((uint64_t)candidate + size > kRamEnd) {
    board_fault("board RAM full: memory area \"%s\" of %u bytes does not fit", name, size);
    return 0;
  }
  g_areas.insert(g_areas.begin() + (long)at, Area{name, host, size, candidate});
  return candidate;
}

void board_memory_unregister(void* base) {
  for (size_t i = 0; i < g_areas.size(); ++i) {
    if (g_areas[i].host == base) {
      g_areas.erase(g_areas.begin() + (long)i);
      return;
    }
  }
}

uint32_t board_address(const void* p) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  for (const Area& a : g_areas) {
    if (q >= a.host && q < a.host + a.size) return a.address + (uint32_t)(q - a.host);
  }
  board_fault("host memory %p is not in any registered board memory area", p);
  return 0;
}

void* board_pointer(uint32_t address, uint32_t length) {
  for (const Area& a : g_areas) {
    if (address >= a.address && address - a.address < a.size) {
      if ((uint64_t)(address - a.address) + length > a.size) break;
      return a.host + (address - a.address);
    }
  }
  board_fault("board memory 0x%08X..0x%08X is not inside one registered memory area", address,
              address + (length ? length - 1 : 0));
  return nullptr;
}

namespace r7board {
void memory_reset() { g_areas.clear(); }
}  // namespace r7board

uint64_t board_heap_in_use(void) {
#ifdef R7_HEAP_SANITIZER
  // The sanitizer's allocator serves every allocation and keeps the count.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<uint64_t>(info.uordblks) + info.hblkhd;  // small chunks and mapped blocks
#endif
}

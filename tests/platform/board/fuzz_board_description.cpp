// Fuzz target: a board description "board.txt" as a user writes it, read
// over the defaults.  Whatever the file holds, every key ends with a value
// it takes: its default, or a value of the file in its key's form.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "board_host.h"

namespace {

const std::string& folder() {
  static const std::string dir = [] {
    char name[] = "/tmp/r7fuzzboard.XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  return dir;
}

[[noreturn]] void kept(const board_key& k, const char* value) {
  fprintf(stderr, "fuzz: %s kept \"%s\", which it does not take\n", k.key, value ? value : "(unset)");
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(folder() + "/board.txt", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (board_load_description(folder().c_str()) != 0) abort();
  unsigned count = 0;
  const board_key* keys = board_keys(&count);
  for (unsigned i = 0; i < count; ++i) {
    const board_key& k = keys[i];
    const char* value = board_config_text(k.key);
    if (value == nullptr) {
      if (k.value != nullptr) kept(k, value);  // a key with a default always has a value
      continue;
    }
    const long number = board_config_int(k.key, -99999);
    switch (k.takes.kind) {
      case BOARD_NUMBER:
        if (k.takes.only == nullptr && (number < k.takes.min || number > k.takes.max)) kept(k, value);
        break;
      case BOARD_NUMBERS:
        for (long n : board_config_numbers(k.key))
          if (n < k.takes.min || n > k.takes.max) kept(k, value);
        break;
      case BOARD_FORM:
        if (!k.takes.check(value)) kept(k, value);
        break;
      default:
        break;
    }
  }
  return 0;
}

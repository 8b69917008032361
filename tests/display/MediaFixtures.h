// The media decoder tests' fixtures: gen_media.py (Python's standard library,
// cjpeg and djpeg) writes them into the build tree when the tests are built,
// and the trace text the decoders print on the debug console is captured.
#ifndef TESTS_DISPLAY_MEDIAFIXTURES_H
#define TESTS_DISPLAY_MEDIAFIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

// The folder holding every fixture.
const std::string& MediaFixtureFolder();
std::vector<uint8_t> ReadHostFile(const std::string& path);

// Debug-console text printed since the last call (capturing starts with the
// first call).
std::string TakeDebugText();

#endif

// r7effect: draws a transition effect step by step, as the sign's renderer
// does, and writes the chosen steps side by side into a PNG strip.
//
// The old and new pictures are built in (two distinct patterns with the
// words "OLD" and "NEW") or read from 24-bit PNG files.  Pictures of lower
// depths are shown in RGB by one fixed rule: 15 bits, each 5-bit channel
// scaled to 8 bits; 8 bits, the high nibble as red and the low as green; 6
// bits, the intensity as red; 1 to 3, the colour flags as full channels.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/effectstrip/EffectStrip.h"
#include "tools/png/RgbPng.h"

namespace {

const char kUsage[] =
    "usage: r7effect --effect CODE [options]\n"
    "Draws transition effect CODE (0-81; 62 and 81 draw a random effect) the way\n"
    "the sign does and writes the chosen steps into a PNG strip, left to right and\n"
    "then in rows, old content first.\n"
    "\n"
    "  --effect CODE      effect code (required)\n"
    "  --steps LIST       steps to show: numbers, 'first', 'mid', 'last', comma-separated\n"
    "                     (default: every step the effect advances to)\n"
    "  --advance N        steps per advance, 1-255 (default 1)\n"
    "  --phase P          entry, hold or exit (default entry); in the hold phase\n"
    "                     codes 64-66 make the new picture travel\n"
    "  --calls N          display steps to run in the hold phase (default: the\n"
    "                     effect's step count)\n"
    "  --depth D          colour depth 24, 15, 8, 6, 3, 2 or 1 (default 24)\n"
    "  --frame WxH        frame size (default 96x32)\n"
    "  --window X,Y,W,H   window inside the frame (default: the whole frame)\n"
    "  --old FILE.png     old content (default: built-in picture)\n"
    "  --new FILE.png     new content (default: built-in picture)\n"
    "  --seed N           seed of the random source (twinkle, random codes; default 1)\n"
    "  --columns N        frames per row of the strip (default 8)\n"
    "  --scale N          draw every pixel N x N (default 1)\n"
    "  --crc              print the CRC-32 of the strip's RGB rows\n"
    "  -o FILE.png        output file (default effect-CODE.png)\n"
    "  --help             this text\n"
  "\n"
  "r7effect --batch FILE draws one strip for each line of FILE, in turn: a line\n"
  "holds the options of one strip as above, separated by tabs.  The first strip\n"
  "that fails ends the run.\n";

struct CommandOptions : StripOptions {
  std::string output;
  bool crc = false;
};

bool ParseUnsigned(const char* text, unsigned long max, unsigned* out) {
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (!*text || *end || v > max) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

int Fail(const std::string& text) {
  fprintf(stderr, "r7effect: %s\n", text.c_str());
  return 2;
}

// One strip, drawn as the options `args` ask.
int DrawCommand(const std::vector<std::string>& args) {
  CommandOptions o;
  const size_t argc = args.size();
  for (size_t i = 0; i < argc; ++i) {
    const std::string& a = args[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = args[++i].c_str();
      return true;
    };
    const char* v = nullptr;
    unsigned u = 0;
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--crc") {
      o.crc = true;
    } else if (!value(&v)) {
      return Fail("unknown option or missing value: " + a + "\n" + kUsage);
    } else if (a == "--effect") {
      if (!ParseUnsigned(v, 255, &u)) return Fail("effect code must be 0-255");
      o.effect = static_cast<int>(u);
    } else if (a == "--steps") {
      o.steps = v;
    } else if (a == "--advance") {
      if (!ParseUnsigned(v, 255, &o.advance) || o.advance == 0) return Fail("advance must be 1-255");
    } else if (a == "--phase") {
      const std::string p = v;
      if (p == "entry" || p == "2") o.phase = 2;
      else if (p == "hold" || p == "3") o.phase = 3;
      else if (p == "exit" || p == "4") o.phase = 4;
      else return Fail("phase must be entry, hold or exit");
    } else if (a == "--calls") {
      if (!ParseUnsigned(v, 100000, &u)) return Fail("calls must be 0-100000");
      o.calls = static_cast<int>(u);
    } else if (a == "--depth") {
      if (!ParseUnsigned(v, 24, &o.depth) ||
          !(o.depth == 24 || o.depth == 15 || o.depth == 8 || o.depth == 6 || (o.depth >= 1 && o.depth <= 3)))
        return Fail("depth must be 24, 15, 8, 6, 3, 2 or 1");
    } else if (a == "--frame") {
      if (sscanf(v, "%ux%u", &o.frameW, &o.frameH) != 2 || o.frameW < 1 || o.frameH < 1 || o.frameW > 2048 ||
          o.frameH > 2048)
        return Fail("frame must be WxH, 1-2048 each");
    } else if (a == "--window") {
      if (sscanf(v, "%d,%d,%d,%d", &o.wx, &o.wy, &o.ww, &o.wh) != 4 || o.wx < 0 || o.wy < 0 || o.ww < 0 ||
          o.wh < 0 || o.wx > 4096 || o.wy > 4096 || o.ww > 4096 || o.wh > 4096)
        return Fail("window must be X,Y,W,H, 0-4096 each");
    } else if (a == "--old") {
      o.oldFile = v;
    } else if (a == "--new") {
      o.newFile = v;
    } else if (a == "--seed") {
      if (!ParseUnsigned(v, 0xFFFFFFFFul, &o.seed)) return Fail("seed must be a number");
    } else if (a == "--columns") {
      if (!ParseUnsigned(v, 1000, &o.columns) || o.columns == 0) return Fail("columns must be 1-1000");
    } else if (a == "--scale") {
      if (!ParseUnsigned(v, 32, &o.scale) || o.scale == 0) return Fail("scale must be 1-32");
    } else if (a == "-o" || a == "--output") {
      o.output = v;
    } else {
      return Fail("unknown option: " + a + "\n" + kUsage);
    }
  }
  if (o.effect < 0) return Fail(std::string("--effect is required\n") + kUsage);
  if (o.output.empty()) o.output = "effect-" + std::to_string(o.effect) + ".png";
  unsigned stripW, stripH;
  std::vector<uint8_t> strip;
  std::string error;
  if (!DrawEffectStrip(o, &stripW, &stripH, &strip, &error)) return Fail(error);
  if (!WriteRgbPng(o.output, stripW, stripH, strip, &error)) return Fail(o.output + ": " + error);
  if (o.crc) printf("%08x\n", RgbCrc32(strip));
  return 0;
}

// A strip per line of `path` (options separated by tabs): one process for
// many strips, where a process per strip cost more than the drawing.
int DrawBatch(const char* path) {
  std::ifstream in(path);
  if (!in) return Fail(std::string(path) + ": cannot open");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a file with CR LF lines
    if (line.empty()) continue;
    std::vector<std::string> args(1);
    for (char c : line) {
      if (c == '\t')
        args.emplace_back();
      else
        args.back() += c;
    }
    const int status = DrawCommand(args);
    if (status != 0) return status;
  }
  if (in.bad()) return Fail(std::string(path) + ": read error");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--batch") return DrawBatch(argv[2]);
  return DrawCommand(std::vector<std::string>(argv + 1, argv + argc));
}

// Display step benchmark: a frame of the whole sign entering with full-frame
// effects (fade, rotations, twinkle, scrolls), one DisplayIt call per display
// step as the Display Task makes them (the effect step, and the copy of the
// step before to the LED driver), on a sign of 512 x 1024 pixels of 24 bits
// by default.  Each step's cost is put against one step period (1/stepRate)
// on the board's processor at an assumed rate: under callgrind in
// instructions (exact), else in host time (a rough stand-in).  The aim is a
// step under a quarter of the period.
//
//   bench_display [--height H] [--width W] [--steps N] [--mips M] [--callgrind]
//
//   --steps N     steps measured per effect at most (default 24)
//   --mips M      assumed instructions per second of the board, in millions
//                 (default 200)
//   --callgrind   runs itself under valgrind's callgrind and reports the
//                 instructions of the measured steps
//
// Prints one line per effect and the worst; exit status 0 when every effect
// ran (the figures are printed, never judged).
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display/CDisplay.h"
#include "tests/display/DisplayTestEnv.h"
#include "tx_api.h"

namespace {

struct Effect {
  const char* name;
  uint8_t code;
};
const Effect kEffects[] = {
    {"fade", 53}, {"rotation 1", 56}, {"rotation 3", 58}, {"twinkle", 72}, {"scroll left", 11}, {"scroll up", 13},
};

struct Options {
  int height = 512;
  int width = 1024;
  int steps = 24;
  double mips = 200;
  bool callgrind = false;
};

struct Result {
  int steps = 0;
  double seconds = 0;  // host time of the measured steps
};

// Two different pictures of the whole sign: what was shown and what enters.
void Paint(CImage& image, int seed) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = image.pixels + (static_cast<size_t>(y) * image.width + x) * image.bytesPerPixel;
      p[0] = static_cast<uint8_t>(x * seed);
      p[1] = static_cast<uint8_t>(y * 3 + seed);
      p[2] = static_cast<uint8_t>((x + y) ^ (seed * 40));
    }
}

// The entry of one effect, step by step, until it ends or `limit` steps.
Result RunEffect(const Effect& e, int limit) {
  CDisplay& d = g_Display;
  Paint(d.previousImage, 1);
  memcpy(d.outputImage.pixels, d.previousImage.pixels, d.frameSize);
  Paint(d.nextImage, 7);
  CFrame& f = d.message.frame;
  f.entryEffect = e.code;
  f.entrySpeed = d.stepRate;
  f.exitEffect = 0;
  f.holdEffect = 71;
  f.holdTime = 1000;
  f.backgroundImage = nullptr;
  d.ResetAllWindowStates(true);
  d.playbackState = 2;
  d.frameDone = 0;
  Result r;
  while (r.steps < limit) {
    const auto start = std::chrono::steady_clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    d.DisplayIt();
    CALLGRIND_TOGGLE_COLLECT;
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++r.steps;
    if (d.frameDone) break;  // the entry is over
    tx_thread_sleep(1);       // the frame's transfer ends (virtual time)
  }
  CALLGRIND_DUMP_STATS_AT(e.name);
  return r;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](double& v) {
      if (i + 1 >= argc) return false;
      v = atof(argv[++i]);
      return true;
    };
    double v = 0;
    if (a == "--height" && next(v)) o.height = static_cast<int>(v);
    else if (a == "--width" && next(v)) o.width = static_cast<int>(v);
    else if (a == "--steps" && next(v)) o.steps = static_cast<int>(v);
    else if (a == "--mips" && next(v)) o.mips = v;
    else if (a == "--callgrind") o.callgrind = true;
    else return false;
  }
  return o.height > 0 && o.width > 0 && o.steps > 0 && o.mips > 0;
}

// Instructions ("Ir") of each dump that callgrind wrote, in order.
std::vector<double> DumpedInstructions(const std::string& base, size_t count) {
  std::vector<double> out;
  for (size_t n = 1; n <= count; ++n) {
    std::ifstream in(base + "." + std::to_string(n));
    std::string line;
    double ir = -1;
    while (std::getline(in, line))
      if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) ir = atof(line.c_str() + line.find(':') + 1);
    out.push_back(ir);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    fprintf(stderr, "usage: bench_display [--height H] [--width W] [--steps N] [--mips M] [--callgrind]\n");
    return 2;
  }
  // Under callgrind by request: the same program measured by itself.
  std::string callgrindBase;
  if (o.callgrind && !RUNNING_ON_VALGRIND) {
    char dir[] = "/tmp/r7bench-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    callgrindBase = std::string(dir) + "/callgrind.out";
    std::string command = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" + callgrindBase;
    for (int i = 0; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
    command += " >/dev/null 2>" + std::string(dir) + "/valgrind.txt";
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "valgrind failed (see %s/valgrind.txt)\n", dir);
      return 1;
    }
  }

  std::vector<Result> results;
  uint8_t stepRate = 120;
  RunDisplay(DisplaySign{o.height, o.width, 24}, [&] {
    // The test takes the steps: no task of the display runs besides.
    tx_thread_terminate(&g_Display.displayThread);
    tx_thread_terminate(&g_Display.loadingThread);
    g_Display.calibrationState = 0;
    g_Display.displayMode = 0;
    stepRate = g_Display.stepRate;
    for (const Effect& e : kEffects) results.push_back(RunEffect(e, o.steps));
  });
  if (RUNNING_ON_VALGRIND) return 0;

  const double period = 1.0 / stepRate;
  const double budget = o.mips * 1e6 * period;  // instructions in one step period
  std::vector<double> instructions;
  if (!callgrindBase.empty()) instructions = DumpedInstructions(callgrindBase, results.size());
  printf("sign %d x %d, 24 bits; %u steps a second (period %.2f ms); board assumed at %.0f M instructions/s "
         "(%.0f instructions a period); target: a step under a quarter of the period\n",
         o.height, o.width, stepRate, period * 1e3, o.mips, budget);
  double worst = 0;
  bool ran = true;
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    ran = ran && r.steps > 0;
    if (!instructions.empty()) {
      const double perStep = r.steps ? instructions[i] / r.steps : 0;
      const double share = perStep / budget;
      worst = share > worst ? share : worst;
      printf("%-12s %3d steps  %12.0f instructions a step  %6.3f of a period\n", kEffects[i].name, r.steps, perStep,
             share);
    } else {
      const double perStep = r.steps ? r.seconds / r.steps : 0;
      const double share = perStep / period;
      worst = share > worst ? share : worst;
      printf("%-12s %3d steps  %9.3f ms a step (host)  %6.3f of a period\n", kEffects[i].name, r.steps, perStep * 1e3,
             share);
    }
  }
  printf("worst: %.3f of a period (%s)\n", worst, worst < 0.25 ? "under a quarter" : "not under a quarter");
  return ran ? 0 : 1;
}

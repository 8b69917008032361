// Display step benchmark: a frame of the whole sign entering with each
// full-frame effect code, one DisplayIt call per display step as the Display
// Task makes them (the effect step, and the copy of the step before to the
// LED driver), on a sign of 512 x 1024 pixels of 24 bits by default.  The
// travel codes 64-66 and code 0 run in the hold phase (they do nothing in an
// entry).
// "floor" is a step with no effect: a held frame copied to the LED driver.
// Each step's cost is put against one step period (1/stepRate) on the
// board's processor at an assumed rate: under callgrind in
// instructions (exact), else in host time (a rough stand-in).  The aim is a
// step under a quarter of the period.
//
//   bench_display [--height H] [--width W] [--steps N] [--mips M] [--callgrind] [--only C,C..]
//
//   --steps N     steps measured per effect at most (default 24)
//   --mips M      assumed instructions per second of the board, in millions
//                 (default 200)
//   --callgrind   runs itself under valgrind's callgrind and reports the
//                 instructions of the measured steps
//   --only C,C..  only these effect codes ("floor" for the floor)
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
#include "display/EffectCodes.h"
#include "tests/display/DisplayTestEnv.h"
#include "tx_api.h"

namespace {

// Code kFloor: no effect at all.
const int kFloor = -1;

struct Effect {
  std::string name;
  int code;
};

std::vector<Effect> AllEffects() {
  std::vector<Effect> all{{"floor", kFloor}};
  for (int code = 0; code < EFFECT_NAME_COUNT; ++code)
    all.push_back({std::to_string(code) + " " + g_EffectNames[code], code});
  return all;
}

// Codes measured in the hold phase: travel, and the insertion (an entry of
// code 0 draws nothing of its own).
bool Travel(int code) { return code == EFFECT_INS || (code >= EFFECT_TRL && code <= EFFECT_TBT); }

struct Options {
  int height = 512;
  int width = 1024;
  int steps = 24;
  double mips = 200;
  bool callgrind = false;
  std::vector<Effect> effects = AllEffects();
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
// The floor holds the frame, copying it to the LED driver at every step;
// travel runs the frame's hold phase as the parser's frame callbacks do.
// An unmeasured run leaves callgrind's collection and dumps alone.
Result RunEffect(const Effect& e, int limit, bool measured = true) {
  CDisplay& d = g_Display;
  Paint(d.previousImage, 1);
  memcpy(d.outputImage.pixels, d.previousImage.pixels, d.frameSize);
  Paint(d.nextImage, 7);
  CFrame& f = d.message.frame;
  f.entryEffect = e.code == kFloor || Travel(e.code) ? 0 : static_cast<uint8_t>(e.code);
  f.entrySpeed = d.stepRate;
  f.exitEffect = 0;
  f.holdEffect = Travel(e.code) ? static_cast<uint8_t>(e.code) : static_cast<uint8_t>(EFFECT_HST);
  f.holdSpeed = d.stepRate;
  f.holdTime = 1000;
  f.backgroundImage = nullptr;
  d.ResetAllWindowStates(true);
  d.playbackState = e.code == kFloor || Travel(e.code) ? 3 : 2;
  d.loadNextDue = 0;
  d.framePeriod = 0;
  d.frameDone = 0;
  Result r;
  while (r.steps < limit) {
    const auto start = std::chrono::steady_clock::now();
    if (measured) CALLGRIND_TOGGLE_COLLECT;
    if (e.code == kFloor || Travel(e.code)) tx_event_flags_set(&d.displayFlags, CDisplay::kCopyRequest, TX_OR);
    d.DisplayIt();
    if (Travel(e.code)) {
      d.OnFrameFound();
      d.OnEndFrame();
    }
    if (measured) CALLGRIND_TOGGLE_COLLECT;
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++r.steps;
    if (d.playbackState == 2 && d.frameDone) break;  // the entry is over
    tx_thread_sleep(1);                               // the frame's transfer ends (virtual time)
  }
  if (measured) CALLGRIND_DUMP_STATS_AT(e.name.c_str());
  return r;
}

// "--only 53,56,floor": the effects of those codes.
bool PickEffects(const std::string& list, std::vector<Effect>& out) {
  const std::vector<Effect> all = AllEffects();
  out.clear();
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(at, end - at);
    const int code = item == "floor" ? kFloor : atoi(item.c_str());
    if (code < kFloor || code >= EFFECT_NAME_COUNT || (code == 0 && item != "0")) return false;
    out.push_back(all[static_cast<size_t>(code + 1)]);
    at = end + 1;
  }
  return !out.empty();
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
    else if (a == "--only" && i + 1 < argc && PickEffects(argv[++i], o.effects)) continue;
    else return false;
  }
  return o.height > 0 && o.width > 0 && o.steps > 0 && o.mips > 0;
}

// Instructions ("Ir") of each dump that callgrind wrote, in order, less
// what the board's simulated devices did inside register accesses (the
// frame's DMA transfer, the display logic): on the board those are hardware,
// and a register access is one instruction.  A device call is counted where
// a caller outside the devices makes it: callgrind can list one function
// under several file names (objects built in different folders), and a
// device may access another.
bool DeviceFunction(const std::string& entry) {
  static const char* const kDevices[] = {":board_bus_write(", ":board_bus_read(", ":dcr_write(", ":dcr_read("};
  for (const char* name : kDevices)
    if (entry.find(name) != std::string::npos) return true;
  return false;
}

// The leading figure of a line of callgrind_annotate: "  12,345 (1.2%) ...".
double LeadingFigure(const std::string& entry) {
  std::string digits;
  for (char c : entry) {
    if (c == ' ' && digits.empty()) continue;
    if (c == ',') continue;
    if (c < '0' || c > '9') break;
    digits += c;
  }
  return digits.empty() ? 0 : atof(digits.c_str());
}

std::vector<double> DumpedInstructions(const std::string& base, size_t count) {
  std::vector<double> out;
  for (size_t n = 1; n <= count; ++n) {
    const std::string file = base + "." + std::to_string(n);
    std::ifstream in(file);
    std::string line;
    double ir = -1;
    while (std::getline(in, line))
      if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) ir = atof(line.c_str() + line.find(':') + 1);
    // Per function, its callers with the inclusive cost of their calls
    // ("N (p%)  < caller (k x)"), then the function ("N (p%)  *  file:function").
    const std::string command =
        "callgrind_annotate --inclusive=yes --tree=caller --threshold=100 --auto=no '" + file + "'";
    FILE* annotate = popen(command.c_str(), "r");
    std::string text;
    double fromOutside = 0;  // calls into the function being listed from outside the devices
    for (int c; annotate && (c = fgetc(annotate)) != EOF;) {
      if (c != '\n') {
        text += static_cast<char>(c);
        continue;
      }
      const size_t caller = text.find("  < ");
      const size_t self = text.find("  *  ");
      if (caller != std::string::npos) {
        if (!DeviceFunction(text.substr(caller))) fromOutside += LeadingFigure(text);
      } else if (self != std::string::npos) {
        if (DeviceFunction(text.substr(self))) ir -= fromOutside;
        fromOutside = 0;
      } else {
        fromOutside = 0;
      }
      text.clear();
    }
    if (annotate) pclose(annotate);
    out.push_back(ir);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    fprintf(stderr, "usage: bench_display [--height H] [--width W] [--steps N] [--mips M] [--callgrind] [--only C,C..]\n");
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
    // The first steps after start-up touch the frame buffers, the LED
    // driver's memory and the copy path for the first time (page faults,
    // cold caches): unmeasured floor steps take that cost, which the first
    // row measured used to carry.
    RunEffect(Effect{"warm-up", kFloor}, 4, false);
    for (const Effect& e : o.effects) results.push_back(RunEffect(e, o.steps));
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
      const double perPixel = perStep / (static_cast<double>(o.height) * o.width);
      printf("%-8s %3d steps  %12.0f instructions a step  %7.2f a pixel  %7.3f of a period\n",
             o.effects[i].name.c_str(), r.steps, perStep, perPixel, share);
    } else {
      const double perStep = r.steps ? r.seconds / r.steps : 0;
      const double share = perStep / period;
      worst = share > worst ? share : worst;
      printf("%-8s %3d steps  %9.3f ms a step (host)  %7.3f of a period\n", o.effects[i].name.c_str(), r.steps,
             perStep * 1e3, share);
    }
  }
  printf("worst: %.3f of a period (%s)\n", worst, worst < 0.25 ? "under a quarter" : "not under a quarter");
  return ran ? 0 : 1;
}

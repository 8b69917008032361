// Module grid of the display line and the 2x14 module lines.  See
// module_grid.h.
#include "module_grid.h"

#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "board_internal.h"
#include "display_logic.h"

namespace {

// ---- module grid ----

const size_t kCommandDepth = 16;
// Answers beyond this many unread ones are dropped in answer(), so a reader that never drains 0x78
// cannot grow the queue without limit.
const size_t kResponseDepth = 512;

// A value-initialized Module() is an empty position: present is false and the other fields are
// zero. Removal and clearing rely on that.
struct Module {
  bool present;
  uint8_t id;
  uint8_t revision;
  uint8_t temperature;
  uint8_t faults;  // bit t - 1: checksum test t failed
};

// The grid's register state. hold keeps commands queued, and control holds the writable bits of
// 0x70 without the two FIFO flags, which grid_read works out on each read.
struct Grid {
  Module modules[BOARD_GRID_ROWS][BOARD_GRID_COLUMNS];
  std::deque<uint32_t> commands;
  std::deque<uint32_t> responses;
  bool hold;
  uint32_t control;
  unsigned controlWrites;
  unsigned commandCount;
} g_grid;

// Kept outside Grid because module_models_reset() rebuilds g_grid, and the listener has to survive
// that.
void (*g_fanListener)(int, void*);
void* g_fanCtx;
const uint32_t kFace0Fans = 0x08u;

bool in_grid(int row, int column) {
  return row >= 0 && row < BOARD_GRID_ROWS && column >= 0 && column < BOARD_GRID_COLUMNS;
}

uint32_t bit_if(bool set, unsigned bit) { return set ? 1u << bit : 0u; }

// The result bits of one command for a module (20 bits).
uint32_t module_result(const Module& m, unsigned command) {
  // Revision 0 reports temperature bits 0 and 1 set, later revisions clear.
  const bool inverted = m.revision != 0;
  switch (command) {
    case 1: case 2: case 3: case 4: case 5: case 6:
      return bit_if(m.faults & (1u << (command - 1)), command - 1);
    // Test 7 does not follow the bit t - 1 pattern of tests 1 to 6: its fault is stored at bit 6
    // but reported at bit 16, as bit 6 of a result carries temperature bit 0.
    case 7: return bit_if(m.faults & 0x40u, 16);
    case 8: return (uint32_t)m.id << 8;
    // With temperature 1, revision 0 gives 0x40 (true != false) and revision 2 gives 0 (true !=
    // true).
    case 9: return bit_if(((m.temperature & 1) != 0) != inverted, 6);
    case 10: return bit_if(((m.temperature & 2) != 0) != inverted, 7);
    // Both revision bits come back at bit 19, so a reader tells them apart by the command number
    // echoed in the response. Revision 2 answers 0 to command 11 and 0x80000 to command 12.
    case 11: return bit_if(m.revision & 1, 19);
    case 12: return bit_if(m.revision & 2, 19);
    case 13: return bit_if(!(m.temperature & 4), 17);
    // Temperature bits 2 and 3 are reported inverted for all revisions: level 4 gives 0 for
    // command 13 and 0x40000 for command 14.
    case 14: return bit_if(!(m.temperature & 8), 18);
  }
  return 0;
}

// Three row bits and five column bits can only name positions inside the 8 x 32 array, so no range
// check is needed here. Example: 0x25800000 is row 1, column 5, command 8; a module with id 0x12
// there answers 0x25801200.
void answer(uint32_t command) {
  const unsigned row = command >> 29, column = (command >> 24) & 0x1F, code = (command >> 20) & 0x0F;
  const Module& m = g_grid.modules[row][column];
  if (!m.present || g_grid.responses.size() >= kResponseDepth) return;
  g_grid.responses.push_back((command & 0xFFF00000u) | module_result(m, code));
}

// Drains the command queue in arrival order. Both a command write and a change of the hold switch
// end here, so commands stay queued only while hold is set.
void run_commands() {
  while (!g_grid.hold && !g_grid.commands.empty()) {
    answer(g_grid.commands.front());
    g_grid.commands.pop_front();
  }
}

// ---- module lines ----

const uint16_t kExpected[BOARD_MODULE_LINES][6] = {
    {0x0001, 0x0008, 0x0002, 0x0010, 0x0004, 0x0020}, {0x0040, 0x0101, 0x0080, 0x0102, 0x0100, 0x0104},
    {0x0108, 0x0140, 0x0110, 0x0180, 0x0120, 0x0200}, {0x0201, 0x0208, 0x0202, 0x0210, 0x0204, 0x0220},
    {0x0240, 0x0400, 0x0280, 0x0401, 0x0300, 0x0402}, {0x0404, 0x0420, 0x0408, 0x0440, 0x0410, 0x0480},
    {0x0500, 0x0801, 0x0600, 0x0802, 0x0800, 0x0804}, {0x0808, 0x0840, 0x0810, 0x0880, 0x0820, 0x0900},
};

// Module type (4: 8 x 8, 8: 8 x 16) of an id code.
uint8_t type_of(uint8_t code) {
  // Indexed by id code; type 0 marks a code without a module type, and run_open_detect() gives no
  // words for it.
  static const uint8_t kTypes[41] = {0, 8, 8, 8, 8, 8, 4, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4, 8, 8,
                                     8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  return code < 41 ? kTypes[code] : 0;
}

const int kTests = 15, kPasses = 6;

// modules == 0 means that nothing is fitted at this output. injected is separate from testWord so
// that 0 can be injected too.
struct Line {
  uint8_t code;
  uint8_t modules;
  bool injected[kTests];
  uint16_t testWord[kTests];
  std::set<unsigned> open[kPasses];
};

struct Lines {
  Line lines[BOARD_MODULE_LINES];
  uint16_t command, target, control, latched, typeReply, intensity, testResult;
  std::vector<uint16_t> words;  // result words of the last open-detect read
  bool reading;                 // an open-detect read runs
  bool presenting;              // 0x22 gives `control`'s word, not the status
} g_lines;

const uint16_t kRun = 0x2000, kOpenDetect = 0x6000, kTestResult = 0x11FF;

void run_line_command() {
  const unsigned output = g_lines.command >> 8, code = g_lines.command & 0xFF;
  const Line* line = output < BOARD_MODULE_LINES ? &g_lines.lines[output] : nullptr;
  const bool fitted = line && line->modules;
  // Code 0x40 is also test 7 (0x40 / 8 - 1), so it sets the type reply here and then goes on to
  // set the test result below.
  if (code == 0x40) g_lines.typeReply = fitted ? (uint16_t)(line->code << 8) : 0;
  // Only multiples of 8 from 8 to 120 are tests; after any other code the previous test result
  // stays.
  if (code % 8 || code / 8 < 1 || code / 8 > kTests) return;
  const int test = (int)code / 8 - 1;
  const bool matches = fitted && (g_lines.target >> 8) == type_of(line->code) &&
                       (g_lines.target & 0xFF) == line->modules;
  // Command 0x0110 is output 1, test 1, and gives 0x0101 when the target matches. Only tests 0 to
  // 5 have a table entry.
  uint16_t word = matches && output < BOARD_MODULE_LINES && test < 6 ? kExpected[output][test] : 0;
  if (matches && test == 7) word = (uint16_t)(line->code << 8);
  // Comes last so that an injected word replaces the expected one, and also the 0 of a target that
  // does not match.
  if (fitted && line->injected[test]) word = line->testWord[test];
  g_lines.testResult = word;
}

void run_open_detect() {
  // A code below 8 makes the unsigned pass wrap to a huge number, which the range check below
  // rejects.
  const unsigned output = g_lines.command >> 8, pass = (g_lines.command & 0xFF) / 8 - 1;
  // Cleared before the checks, so a rejected read leaves no words of an earlier one and
  // selected_word() gives 0.
  g_lines.words.clear();
  if (output >= BOARD_MODULE_LINES || pass >= (unsigned)kPasses || (g_lines.command & 7)) return;
  const Line& line = g_lines.lines[output];
  const uint8_t type = type_of(line.code);
  if (!line.modules || !type) return;
  // Four words per module for type 4, eight otherwise: three type-4 modules give 12 words. Open
  // bit 37 then sets bit 5 of word 2, and bits past the last word are left out.
  g_lines.words.assign((size_t)line.modules * (type == 4 ? 4 : 8), 0);
  for (unsigned bit : line.open[pass])
    if (bit / 16 < g_lines.words.size()) g_lines.words[bit / 16] |= (uint16_t)(1u << (bit % 16));
}

// 0x2000 and 0x6000 run; 0 ends them, and the end of an open-detect read
// presents its word 0; a word number or 0x11FF presents that; 0 written
// while another word is presented gives the status word again.
void control_write(uint16_t word) {
  // The previous value tells a 0 that follows a word number from a repeated 0. After 0x6000, 0 the
  // word 0 is presented, and another 0 keeps it; after 5, 0 the status word returns.
  const uint16_t before = g_lines.control;
  g_lines.control = word;
  if (word == kRun || word == kOpenDetect) {
    g_lines.presenting = false;
    g_lines.reading = word == kOpenDetect;
    if (word == kRun) run_line_command();
    else run_open_detect();
  } else if (word != 0) {
    g_lines.presenting = true;
  } else if (g_lines.reading) {
    g_lines.reading = false;
    g_lines.presenting = true;
  } else if (g_lines.presenting && before != 0) {
    g_lines.presenting = false;
  }
}

uint16_t selected_word() {
  const uint16_t c = g_lines.control;
  if (c == kTestResult) return g_lines.testResult;
  return c < g_lines.words.size() ? g_lines.words[c] : 0;
}

// ---- board.txt ----

void configure_grid() {
  const char* text = board_config_text("module_grid");
  unsigned id = 0, rows = 0, columns = 0;
  // Without usable text the grid stays as the reset left it, empty. "none" parses to zero rows, so
  // the loop does nothing.
  if (!text || !r7board::parse_module_grid(text, id, rows, columns)) return;
  const uint8_t revision = (uint8_t)board_config_int("module_grid_revision", 1);
  const uint8_t level = (uint8_t)board_config_int("module_grid_temperature", 0);
  for (unsigned r = 0; r < rows && r < BOARD_GRID_ROWS; ++r)
    for (unsigned c = 0; c < columns && c < BOARD_GRID_COLUMNS; ++c)
      board_grid_set_module((int)r, (int)c, (uint8_t)id, revision, level, 0);
}

void configure_lines() {
  const char* text = board_config_text("module_lines");
  unsigned code = 0, modules = 0, outputs = 0;
  if (!text || !r7board::parse_module_lines(text, code, modules, outputs)) return;
  for (unsigned o = 0; o < outputs && o < BOARD_MODULE_LINES; ++o)
    board_line_set((int)o, (uint8_t)code, (uint8_t)modules);
}

}  // namespace

namespace r7board {

namespace {

// The blank-separated words of a value.
std::vector<std::string> words(const std::string& text) { return split_at(text, " \t"); }

// value is written only on success.
bool number_in(const std::string& text, long min, long max, unsigned& value) {
  long v = 0;
  if (!parse_number(text, v) || v < min || v > max) return false;
  value = (unsigned)v;
  return true;
}

}  // namespace

// Takes "none" or an id and a size: "18 2x3" gives id 18, 2 rows, 3 columns. The outputs may be
// partly written when it returns false, so use them only after true.
bool parse_module_grid(const std::string& text, unsigned& id, unsigned& rows, unsigned& columns) {
  const std::vector<std::string> w = words(text);
  if (w.size() == 1 && w[0] == "none") {
    id = rows = columns = 0;
    return true;
  }
  // Any word count other than two gives npos, which stops the test below before w is indexed.
  const size_t x = w.size() == 2 ? w[1].find('x') : std::string::npos;
  return x != std::string::npos && number_in(w[0], 0, 255, id) &&
         number_in(w[1].substr(0, x), 1, BOARD_GRID_ROWS, rows) &&
         number_in(w[1].substr(x + 1), 1, BOARD_GRID_COLUMNS, columns);
}

bool parse_module_lines(const std::string& text, unsigned& code, unsigned& modules, unsigned& outputs) {
  const std::vector<std::string> w = words(text);
  if (w.size() == 1 && w[0] == "none") {
    code = modules = outputs = 0;
    return true;
  }
  return w.size() == 3 && number_in(w[0], 0, 255, code) && number_in(w[1], 0, 255, modules) &&
         number_in(w[2], 1, BOARD_MODULE_LINES, outputs);
}

}  // namespace r7board

// The masks keep revision in 0-3, temperature in 0-15 and faults to seven bits, whatever the
// caller passes. A position outside the grid is ignored.
void board_grid_set_module(int row, int column, uint8_t id, uint8_t revision, uint8_t temperature,
                           uint8_t checksumFaults) {
  if (!in_grid(row, column)) return;
  g_grid.modules[row][column] = Module{true, id, (uint8_t)(revision & 3), (uint8_t)(temperature & 15),
                                       (uint8_t)(checksumFaults & 0x7F)};
}

void board_grid_remove_module(int row, int column) {
  if (in_grid(row, column)) g_grid.modules[row][column] = Module();
}

void board_grid_clear(void) {
  for (auto& row : g_grid.modules)
    for (Module& m : row) m = Module();
}

void board_grid_set_temperature(int row, int column, uint8_t level) {
  if (in_grid(row, column)) g_grid.modules[row][column].temperature = (uint8_t)(level & 15);
}

void board_grid_set_checksum_faults(int row, int column, uint8_t faults) {
  if (in_grid(row, column)) g_grid.modules[row][column].faults = (uint8_t)(faults & 0x7F);
}

// Clearing the switch answers the waiting commands before this returns; setting it leaves them
// queued.
void board_grid_hold_commands(int hold) {
  g_grid.hold = hold != 0;
  run_commands();
}

uint32_t board_grid_control(void) { return g_grid.control; }
unsigned board_grid_control_writes(void) { return g_grid.controlWrites; }
unsigned board_grid_commands(void) { return g_grid.commandCount; }
void board_grid_set_fan_listener(void (*listener)(int, void*), void* ctx) {
  g_fanListener = listener;
  g_fanCtx = ctx;
}

void board_line_set(int output, uint8_t idCode, uint8_t modules) {
  if (output < 0 || output >= BOARD_MODULE_LINES) return;
  Line& line = g_lines.lines[output];
  // Drops injected test words and open LEDs too, so fit the line first and add those afterwards.
  line = Line();
  line.code = idCode;
  line.modules = modules;
}

void board_line_clear(void) {
  for (Line& line : g_lines.lines) line = Line();
}

void board_line_set_test_word(int output, int test, uint16_t word) {
  if (output < 0 || output >= BOARD_MODULE_LINES || test < 0 || test >= kTests) return;
  g_lines.lines[output].injected[test] = true;
  g_lines.lines[output].testWord[test] = word;
}

// bit is not checked against the line's size here; run_open_detect() skips those that do not fit.
// Adding the same bit twice has no further effect.
void board_line_open_led(int output, int pass, unsigned bit) {
  if (output < 0 || output >= BOARD_MODULE_LINES || pass < 0 || pass >= kPasses) return;
  g_lines.lines[output].open[pass].insert(bit);
}

uint16_t board_line_intensity(void) { return g_lines.intensity; }
uint16_t board_display_latched_id(void) { return g_lines.latched; }

namespace r7board {

bool grid_read(uint32_t offset, uint32_t* value) {
  switch (offset) {
    case 0x70:
      *value = (g_grid.control & ~3u) | (g_grid.responses.empty() ? 1u : 0u) |
               (g_grid.commands.size() >= kCommandDepth ? 2u : 0u);
      return true;
    case 0x78:
      if (g_grid.responses.empty()) {
        *value = 0;
      } else {
        *value = g_grid.responses.front();
        // Reading takes the response out of the queue, so each answer can be read once.
        g_grid.responses.pop_front();
      }
      return true;
  }
  return false;
}

bool grid_write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x70: {
      ++g_grid.controlWrites;
      // Bit 31 acts once and is not kept: the mask below removes it along with the two FIFO flags.
      if (value & 0x80000000u) {
        g_grid.commands.clear();
        g_grid.responses.clear();
      }
      const uint32_t before = g_grid.control;
      g_grid.control = value & 0x7FFFFFFCu;
      // control is already updated when the listener runs, so board_grid_control() gives it the
      // new value. Writing 0x08 twice calls it once.
      if (((before ^ g_grid.control) & kFace0Fans) && g_fanListener)
        g_fanListener((g_grid.control & kFace0Fans) != 0, g_fanCtx);
      return true;
    }
    case 0x74:
      ++g_grid.commandCount;
      // The queue can fill up only while commands are held; a command that finds it full is
      // dropped.
      if (g_grid.commands.size() < kCommandDepth) g_grid.commands.push_back(value);
      run_commands();
      return true;
  }
  return false;
}

bool lines_read(uint32_t offset, uint32_t* value) {
  switch (offset) {
    case 0x0A: *value = board_display_register(0x02); return true;
    case 0x0C: *value = board_display_register(0x04); return true;
    case 0x22:
      *value = g_lines.presenting ? selected_word() : (board_config_int("video_signal", 0) ? 0x10u : 0u);
      return true;
    case 0x24: *value = g_lines.typeReply; return true;
  }
  return false;
}

// Command and target are only stored, and the write to 0x20 acts on them, so both must be written
// before it. Writes to 0x22 and 0x24 do not change what reads there return.
bool lines_write(uint32_t offset, uint32_t value) {
  const uint16_t word = (uint16_t)value;
  switch (offset) {
    case 0x1C: g_lines.command = word; return true;
    case 0x1E: g_lines.target = word; return true;
    case 0x20:
      control_write(word);
      return true;
    case 0x22: g_lines.latched = word; return true;
    case 0x24: g_lines.intensity = word; return true;
  }
  return false;
}

// Rebuilding both objects in place zeroes every plain field and empties the containers, including
// modules and faults set by tests. Configuration has to come after that, or it would be wiped.
void module_models_reset() {
  g_grid.~Grid();
  new (&g_grid) Grid();
  g_lines.~Lines();
  new (&g_lines) Lines();
  configure_grid();
  configure_lines();
}

}  // namespace r7board

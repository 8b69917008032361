/*
 * Drives the display logic's module test registers to find module types, check an output's test
 * words and list open LEDs on the console. Commands go through Run, and their results are then
 * read from the reply or data register. Pixel_Test hands each output to Selective_Pixel_Test,
 * which validates it, runs the open-detect passes and turns set bits into pixel positions with the
 * LUT methods. The control register both starts commands and selects the word the data register
 * shows, so it goes back to 0 after each use.
 */
#include "diagnostics/CDiagnostics_2x14.h"

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "tx_api.h"

namespace {

const uint32_t kWidth = 0xF040000Au;
const uint32_t kHeight = 0xF040000Cu;
const uint32_t kCommand = 0xF040001Cu;
const uint32_t kTarget = 0xF040001Eu;
const uint32_t kControl = 0xF0400020u;
const uint32_t kData = 0xF0400022u;
const uint32_t kTypeReply = 0xF0400024u;

const uint16_t kStartCommand = 0x2000;
const uint16_t kStartOpenDetect = 0x6000;
const uint16_t kPresentTestResult = 0x11FF;
const uint16_t kTypeQuery = 0x40;
const ULONG kCommandTicks = 5;

const uint8_t kTypes[41] = {0, 8, 8, 8, 8, 8, 4, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4, 8, 8,
                            8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// Rows are outputs and columns are tests: output 1, test 2 expects 0x0080. Modules of 8 x 8 are
// checked against columns 0, 2 and 4 only.
const uint16_t kExpected[CDiagnostics_2x14::OUTPUTS][6] = {
    {0x0001, 0x0008, 0x0002, 0x0010, 0x0004, 0x0020}, {0x0040, 0x0101, 0x0080, 0x0102, 0x0100, 0x0104},
    {0x0108, 0x0140, 0x0110, 0x0180, 0x0120, 0x0200}, {0x0201, 0x0208, 0x0202, 0x0210, 0x0204, 0x0220},
    {0x0240, 0x0400, 0x0280, 0x0401, 0x0300, 0x0402}, {0x0404, 0x0420, 0x0408, 0x0440, 0x0410, 0x0480},
    {0x0500, 0x0801, 0x0600, 0x0802, 0x0800, 0x0804}, {0x0808, 0x0840, 0x0810, 0x0880, 0x0820, 0x0900},
};

const char* const kColours[6] = {"Red0", "Red1", "Green0", "Green1", "Blue0", "Blue1"};

// The pixel test's result words.
uint16_t g_PixelWords[CDiagnostics_2x14::PIXEL_WORDS];

bool bit_set(uint32_t bit, const uint16_t* buffer) { return (buffer[bit / 16] >> (bit % 16)) & 1u; }

}  // namespace

// Codes from 41 up lie past the table and give 0, the same as no module.
uint8_t CDiagnostics_2x14::TypeOfCode(uint8_t code) { return code < sizeof kTypes ? kTypes[code] : 0; }

uint16_t CDiagnostics_2x14::ExpectedWord(uint8_t output, uint8_t test)
{
    return output < OUTPUTS && test < 6 ? kExpected[output][test] : 0;
}

// Command and target are written before the start code, which sets them going. The sleep blocks
// the caller, so this must run in a ThreadX thread; elsewhere tx_thread_sleep returns at once and
// the results would be read without the wait.
void CDiagnostics_2x14::Run(uint16_t command, uint16_t target, uint16_t start)
{
    reg_write16(kCommand, command);
    reg_write16(kTarget, target);
    reg_write16(kControl, start);
    tx_thread_sleep(kCommandTicks);
    reg_write16(kControl, 0);
}

uint8_t CDiagnostics_2x14::GetModule_ID(uint8_t moduleCount, uint8_t output)
{
    Run(static_cast<uint16_t>(output << 8 | kTypeQuery), moduleCount, kStartCommand);
    return TypeOfCode(static_cast<uint8_t>(reg_read16(kTypeReply) >> 8));
}

void CDiagnostics_2x14::GetModule_Test(uint8_t moduleCount, uint8_t output, uint8_t test)
{
    // The type is queried again for every test, so one test costs two runs, or ten ticks.
    const uint8_t type = GetModule_ID(1, 0);
    Run(static_cast<uint16_t>(output << 8 | ((8 * (test + 1)) & 0xFF)), static_cast<uint16_t>(type << 8 | moduleCount),
        kStartCommand);
}

void CDiagnostics_2x14::GetModule_LOD(uint8_t moduleCount, uint8_t output, uint8_t pass, uint8_t moduleType)
{
    Run(static_cast<uint16_t>(output << 8 | ((8 * (pass + 1)) & 0xFF)),
        static_cast<uint16_t>(moduleType << 8 | moduleCount), kStartOpenDetect);
}

int CDiagnostics_2x14::GetModule_Data(uint16_t first, uint16_t end, uint16_t* buffer)
{
    for (uint32_t i = first; i < end; ++i) {
        reg_write16(kControl, static_cast<uint16_t>(i));
        buffer[i - first] = reg_read16(kData);
    }
    // The data register gives the status word again.
    reg_write16(kControl, 0);
    return 0;
}

uint8_t CDiagnostics_2x14::Validate_Output(uint8_t moduleCount, uint8_t output, uint8_t moduleType)
{
    // Setting all six bits makes callers treat the output as failed, and returning here keeps the
    // index inside kExpected.
    if (output >= OUTPUTS) {
        mon_printf("Output %d has no test words (outputs 0-7)\n\r", output);
        return 0x3F;
    }
    uint8_t failed = 0;
    // Modules of 8 x 8 run tests 0, 2 and 4, so only bits 0, 2 and 4 can be set; a mismatch in
    // test 2 alone returns 0x04.
    const uint8_t step = moduleType == TYPE_8X8 ? 2 : 1;
    for (uint8_t test = 0; test < 6; test = static_cast<uint8_t>(test + step)) {
        GetModule_Test(moduleCount, output, test);
        reg_write16(kControl, kPresentTestResult);
        const uint16_t word = reg_read16(kData);
        reg_write16(kControl, 0);
        const uint16_t expected = kExpected[output][test];
        if (word != expected) {
            failed = static_cast<uint8_t>(failed | 1u << test);
            mon_printf("Test: %01x Data: %04x Expected: %04x\n\r", test, word, expected);
        }
    }
    return failed;
}

uint8_t CDiagnostics_2x14::Selective_Pixel_Test(uint8_t moduleCount, uint8_t output)
{
    // The type found on output 0 is used for whichever output is tested, so all outputs are taken
    // to carry the same module type.
    const uint8_t type = GetModule_ID(1, 0);
    if (Validate_Output(moduleCount, output, type) != 0) {
        mon_printf("Mod Not Connected Row: %d\n\r", output);
        return 1;
    }
    if (type != TYPE_8X8 && type != TYPE_8X16) {
        mon_printf("Mod Type not supported.. Test not performed\n\r");
        return 1;
    }
    // One bit per pixel and pass: 64 bits make 4 words, 128 bits make 8. The limit below keeps
    // GetModule_Data inside g_PixelWords, allowing 609 / 4 = 152 or 609 / 8 = 76 modules.
    const uint32_t wordsPerModule = type == TYPE_8X8 ? 4 : 8;
    const uint32_t words = wordsPerModule * moduleCount;
    if (words > PIXEL_WORDS) {
        mon_printf("Too many modules: %d (at most %d of this type)\n\r", moduleCount,
                   static_cast<int>(PIXEL_WORDS / wordsPerModule));
        return 1;
    }
    const uint8_t passStep = type == TYPE_8X8 ? 2 : 1;
    const uint8_t rows = type == TYPE_8X8 ? 8 : 16;
    for (uint8_t pass = 0; pass < 6; pass = static_cast<uint8_t>(pass + passStep)) {
        GetModule_LOD(moduleCount, output, pass, type);
        GetModule_Data(0, static_cast<uint16_t>(words), g_PixelWords);
        for (uint32_t bit = 0; bit < words * 16; ++bit) {
            Coordinates c = {0, 0};
            const uint8_t open =
                type == TYPE_8X8 ? LUT_8x8(bit, g_PixelWords, &c, moduleCount) : LUT_8x16(bit, g_PixelWords, &c, moduleCount);
            if (!open)
                continue;
            // On 8 x 16 modules the odd passes cover the lower eight rows. With output 1, pass 1
            // and c.y 3, the printed row is 3 + 16 + 8 = 27.
            const int lowerHalf = type == TYPE_8X16 && (pass & 1) ? 8 : 0;
            mon_printf("%s: %d,%d \n\r", kColours[pass], c.x, c.y + rows * output + lowerHalf);
        }
    }
    return 0;
}

void CDiagnostics_2x14::Pixel_Test()
{
    const uint16_t width = reg_read16(kWidth), height = reg_read16(kHeight);
    // This first reply is discarded; the second query decides the type.
    GetModule_ID(1, 0);
    const uint8_t type = GetModule_ID(1, 0);
    if (type != TYPE_8X8 && type != TYPE_8X16) {
        mon_printf("Mod Type not supported.. Test not performed\n\r");
        return;
    }
    const unsigned size = type == TYPE_8X8 ? 8 : 16;
    const uint8_t modules = static_cast<uint8_t>(width / size), outputs = static_cast<uint8_t>(height / size);
    // The result is ignored, so a failed output does not stop the others, and outputs past 7 are
    // turned away by Validate_Output.
    for (uint8_t output = 0; output < outputs; ++output)
        Selective_Pixel_Test(modules, output);
}

uint8_t CDiagnostics_2x14::LUT_8x8(uint32_t bit, const uint16_t* buffer, Coordinates* c, uint8_t moduleCount)
{
    if (!bit_set(bit, buffer))
        return 0;
    const uint32_t m = bit / 64, k = bit % 64;
    // Bits count from the right end of the line and from the bottom row up. With 2 modules, bit 73
    // gives m = 1 and k = 9, so x = 15 - 8 - 1 = 6 and y = 7 - 1 = 6.
    c->x = static_cast<uint16_t>(8u * moduleCount - 1 - 8 * m - k % 8);
    c->y = static_cast<uint16_t>(7 - k / 8);
    return 1;
}

uint8_t CDiagnostics_2x14::LUT_8x16(uint32_t bit, const uint16_t* buffer, Coordinates* c, uint8_t moduleCount)
{
    if (!bit_set(bit, buffer))
        return 0;
    const uint32_t m = bit / 128, k = bit % 128;
    // Each module's first 64 bits are its right half and the next 64 its left half. With 2
    // modules, bit 200 gives m = 1 and k = 72, so x = 31 - 16 - 0 - 8 = 7 and y = 6. The caller
    // adds the lower-half offset.
    c->x = static_cast<uint16_t>(16u * moduleCount - 1 - 16 * m - k % 8 - (k >= 64 ? 8 : 0));
    c->y = static_cast<uint16_t>(7 - (k % 64) / 8);
    return 1;
}

uint8_t CDiagnostics_2x14::Intensity_Offset_Modify(unsigned int percent, uint8_t debugLevel)
{
    if (percent > 100) {
        if (debugLevel > 0)
            mon_printf("Outside Bounds (0-100)\n\r");
        return 1;
    }
    // Scales 0-100 to 0-255, rounding down: 50 gives 127. It is written to the same register that
    // GetModule_ID reads its reply from.
    const unsigned offset = percent * 255 / 100;
    if (debugLevel > 1)
        mon_printf("Value: %d\n\r", offset);
    reg_write16(kTypeReply, static_cast<uint16_t>(offset));
    return 0;
}

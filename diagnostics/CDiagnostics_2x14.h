// Register-level tests of the 2x14 display line's modules through the
// display logic's module test registers: the module type of an output, the
// output's test words, the LED open-detect results by colour and pixel, and
// the intensity offset.  Held by the LED output driver; the console's "2x14"
// commands call it and every result is a console line.  Each command takes
// five ticks; nothing locks the registers, so tests must not overlap.
#ifndef DIAGNOSTICS_CDIAGNOSTICS_2X14_H
#define DIAGNOSTICS_CDIAGNOSTICS_2X14_H

#include <cstdint>

// Pixel of an open LED (16 bits each: an output of 76 modules of 8 x 16 is
// 1216 pixels wide).
struct Coordinates {
    uint16_t x;
    uint16_t y;
};

class CDiagnostics_2x14 {
public:
    // Module types: 4 a module of 8 x 8 pixels, 8 one of 8 x 16, 0 none.
    enum { TYPE_NONE = 0, TYPE_8X8 = 4, TYPE_8X16 = 8 };
    // Outputs with expected test words, and the pixel test's result words.
    enum { OUTPUTS = 8, PIXEL_WORDS = 609 };

    CDiagnostics_2x14() {}
    virtual ~CDiagnostics_2x14() {}

    uint8_t GetModule_ID(uint8_t moduleCount, uint8_t output);
    void GetModule_Test(uint8_t moduleCount, uint8_t output, uint8_t test);
    void GetModule_LOD(uint8_t moduleCount, uint8_t output, uint8_t pass, uint8_t moduleType);
    // Result words first to end - 1 into buffer[0 ...]; 0.
    int GetModule_Data(uint16_t first, uint16_t end, uint16_t* buffer);
    // A bit per failed test (outputs 0-7).
    uint8_t Validate_Output(uint8_t moduleCount, uint8_t output, uint8_t moduleType);
    // 0 tested, 1 not tested.
    uint8_t Selective_Pixel_Test(uint8_t moduleCount, uint8_t output);
    void Pixel_Test();
    // 1 when bit j of the result words reports an open LED; its pixel in c.
    uint8_t LUT_8x8(uint32_t bit, const uint16_t* buffer, Coordinates* c, uint8_t moduleCount);
    uint8_t LUT_8x16(uint32_t bit, const uint16_t* buffer, Coordinates* c, uint8_t moduleCount);
    // 1 when refused (above 100 percent).
    uint8_t Intensity_Offset_Modify(unsigned int percent, uint8_t debugLevel);

    // Module type of a module id code.
    static uint8_t TypeOfCode(uint8_t code);
    // Expected word of a test (0-5) on an output (0-7).
    static uint16_t ExpectedWord(uint8_t output, uint8_t test);

private:
    void Run(uint16_t command, uint16_t target, uint16_t start);
};

#endif

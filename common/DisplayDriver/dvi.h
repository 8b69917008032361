// The video input: the AD9887A receiver, the ICS1523 clock generator, the
// video decoder and the EDID memory, all programmed over the IIC bus.
#ifndef COMMON_DISPLAYDRIVER_DVI_H
#define COMMON_DISPLAYDRIVER_DVI_H

#include <cstdint>

// Bus addresses of the chips.
enum : uint8_t {
    AD9887A_ADDRESS = 0x98,
    ICS1523_ADDRESS = 0x4C,
    VIDEO_DECODER_ADDRESS = 0x88,
    EDID_ADDRESS = 0xA0,
};

// The receiver's tables, 40 registers from 0x00 on.
enum { DVIRES_SIZE = 40 };
extern const uint8_t DVIRES_800_600[DVIRES_SIZE];
extern const uint8_t DVIRES_1024_768[DVIRES_SIZE];
extern const uint8_t DVIRES_1280_720[DVIRES_SIZE];
extern const uint8_t DVIRES_1280_768[DVIRES_SIZE];
// The clock generator's VGA modes, registers 0 to 5.
extern const uint8_t byRegsics1523Modes[2][6];
// The EDID image the memory is given (its last byte is the checksum).
enum { EDID_SIZE = 128 };
extern const uint8_t byEDID[EDID_SIZE];
// Set once the controller has made its first EDID write since start (that
// write is read back to see whether the memory takes writes at all).
extern bool g_bEDIDWritten;

// Init_DVI_Type(2): 1280 x 720.
void Init_DVI();
// The receiver table of the type (0 and above 3: 800 x 600, 1: 1024 x 768,
// 2: 1280 x 720, 3: 1280 x 768), then the clock generator's start-up values.
void Init_DVI_Type(int type);
void Init_ICS1523();
// The clock set-up of the VGA emulator logic, mode 0 or 1.
void Set_ICS_VGA(int mode);
// Writes the EDID image where the memory differs, then checks it.
void init_EDID();

#endif

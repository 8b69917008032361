// Driver of the processor's IIC0 controller, the bus of the video-input
// chips.  Addresses are 8-bit bus addresses with the read/write bit clear.
#ifndef COMMON_DISPLAYDRIVER_I2C_H
#define COMMON_DISPLAYDRIVER_I2C_H

#include <cstdint>

// Resets and sets up the controller, then sends the start-up write to the
// device at 0x38.
void i2c_init();
// One register write: 1 when the controller did not become ready or the
// transfer was not taken in time, else 0.
int i2c_write_byte(uint8_t address, uint8_t reg, uint8_t value);
// One register read: the byte the master data buffer holds afterwards.
uint8_t i2c_read_byte(uint8_t address, uint8_t reg);

#endif

/*
 * Runs register reads and writes on the bus by polling, without interrupts. A transfer clears the
 * status, waits for the controller to go idle, empties the master data buffer, fills it with the
 * register number and data, and starts through the control register, whose start bit is then
 * polled until it clears. i2c_init comes first, since transfers rely on its clock and mode
 * settings. Transfers must not overlap, because they share one data buffer.
 */
#include "common/DisplayDriver/i2c.h"

#include "board.h"

namespace {

const uint32_t kBase = 0xEF600500u;
const uint32_t kMasterData = kBase + 0x00;
const uint32_t kSlaveData = kBase + 0x02;
const uint32_t kMasterAddressLow = kBase + 0x04;
const uint32_t kMasterAddressHigh = kBase + 0x05;
const uint32_t kControl = kBase + 0x06;
const uint32_t kModeControl = kBase + 0x07;
const uint32_t kStatus = kBase + 0x08;
const uint32_t kExtendedStatus = kBase + 0x09;
const uint32_t kSlaveAddressLow = kBase + 0x0A;
const uint32_t kSlaveAddressHigh = kBase + 0x0B;
const uint32_t kClockDivide = kBase + 0x0C;
const uint32_t kInterruptMask = kBase + 0x0D;
const uint32_t kTransferCount = kBase + 0x0E;
const uint32_t kExtendedControl = kBase + 0x0F;

const uint8_t kStatusPending = 0x01;
const uint8_t kStatusBufferData = 0x20;
const uint8_t kFlushMaster = 0x40;
const uint8_t kStart = 0x01;

// The bound counts register reads, not time: 62500 rounds of 8 polls give up after 500000 reads.
const uint32_t kRounds = 62500;
const unsigned kPollsPerRound = 8;

// Polls `address` until (value & mask) == 0, within the bound: true when
// it cleared.
bool wait_clear(uint32_t address, uint8_t mask)
{
    for (uint32_t round = 0; round < kRounds; ++round) {
        for (unsigned poll = 0; poll < kPollsPerRound; ++poll) {
            if ((reg_read8(address) & mask) == 0)
                return true;
        }
    }
    return false;
}

// The steps every transfer starts with: status cleared, the controller idle,
// the master data buffer flushed, the chip addressed and the buffer drained.
// False when the controller did not become ready.
bool prepare(uint8_t address)
{
    reg_write8(kStatus, 0);
    reg_write8(kStatus, 2);
    if (!wait_clear(kStatus, kStatusPending))
        return false;
    // The OR keeps the mode bits that i2c_init set while asking for the flush.
    reg_write8(kModeControl, static_cast<uint8_t>(reg_read8(kModeControl) | kFlushMaster));
    wait_clear(kModeControl, kFlushMaster);
    reg_write8(kMasterAddressLow, address);
    // Each read takes one byte out of the buffer, so a leftover byte cannot be mistaken for the
    // next answer; the bound ends the loop if the status bit stays set.
    for (uint32_t round = 0; round < kRounds * kPollsPerRound; ++round) {
        if ((reg_read8(kStatus) & kStatusBufferData) == 0)
            break;
        (void)reg_read8(kMasterData);
    }
    return true;
}

// 0 when the transfer started by the control register was taken, 1 on time-out.
int wait_transfer()
{
    return wait_clear(kControl, kStart) ? 0 : 1;
}

}  // namespace

void i2c_init()
{
    reg_write8(kExtendedControl, 1);
    reg_write8(kExtendedControl, 0);
    reg_write8(kMasterData, 0);
    reg_write8(kSlaveData, 0);
    reg_write8(kMasterAddressLow, 0);
    reg_write8(kMasterAddressHigh, 0);
    reg_write8(kSlaveAddressLow, 0);
    reg_write8(kSlaveAddressHigh, 0);
    reg_write8(kStatus, 0);
    reg_write8(kStatus, 0x0A);
    reg_write8(kExtendedStatus, 0x8F);
    reg_write8(kClockDivide, 5);
    reg_write8(kInterruptMask, 0);
    reg_write8(kTransferCount, 0);
    reg_write8(kExtendedControl, 0);
    reg_write8(kModeControl, 0x47);
    reg_write8(kModeControl, 0);
    reg_write8(kModeControl, 0x47);
    reg_write8(kControl, 0);
    reg_write8(kMasterAddressLow, 0x38);
    reg_write8(kMasterData, 0x20);
    reg_write8(kMasterData, 0x00);
    reg_write8(kMasterData, 0x00);
    // Does not wait for the end of this transfer; the next prepare() does, through the pending
    // bit.
    reg_write8(kControl, 0x21);
}

int i2c_write_byte(uint8_t address, uint8_t reg, uint8_t value)
{
    if (!prepare(address))
        return 1;
    reg_write8(kMasterData, reg);
    reg_write8(kMasterData, value);
    // Bits 4 and 5 hold the byte count less one: 0x11 sends the two bytes queued above, as 0x21
    // sends three in i2c_init.
    reg_write8(kControl, 0x11);
    return wait_transfer();
}

uint8_t i2c_read_byte(uint8_t address, uint8_t reg)
{
    prepare(address);
    reg_write8(kMasterData, reg);
    reg_write8(kControl, 0x0D);
    wait_transfer();
    // The first transfer sent only the register number; this second one reads one byte into the
    // buffer.
    reg_write8(kControl, 0x03);
    wait_transfer();
    return reg_read8(kMasterData);
}

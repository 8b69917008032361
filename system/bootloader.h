// Boot-loader provisioning: the firmware carries a newer boot loader for the
// resident monitor (zlib-compressed, `KX60418`) and installs it when the
// monitor is older; it keeps the firmware image and "CONFIG.XML" in the
// monitor's protected flash and lends the monitor's flash file system a
// deflate and an inflate routine.
#ifndef SYSTEM_BOOTLOADER_H
#define SYSTEM_BOOTLOADER_H

#include <cstdint>

// The embedded boot loader: a zlib stream (made at build time).
extern const unsigned char KX60418[];
extern const unsigned long KX60418_SIZE;
extern const unsigned long KX60418_RAW_SIZE;

// Total output of the last finished deflate or inflate stream.
extern uint32_t gdwCmprSize;

// 1 when a new boot loader was stored (the caller restarts), else 0.
int program_bootloader();
// 1 when every protected flash file was moved to the unprotected region.
int move_files_to_nonprotectedflash();
// Unprotected files found in the protected region: the standard drive is erased.
void verify_file_locations();
// Deletes every unprotected file but the firmware images, "CONFIG.XML" and
// "KX15862.RBF"; restarts the controller when anything was deleted.
void erase_standard_drive();

// Day number of a monitor version text ("Mon DD YYYY ..."): year x 365 +
// (month - 1) x 31 + day - 730000.  Loaders before day 5066 are old.
long bootloader_day_number(const char* version);

// The monitor's compression hooks: bytes produced by this call.
unsigned long Compress(unsigned char* source, unsigned long length, unsigned char* destination, int final);
unsigned long Decompress(unsigned char* source, unsigned long length, unsigned char* destination);

#endif

// The display-logic images the firmware carries (zlib streams, made at build
// time) and the choice of the image the logic is programmed from.
#ifndef SYSTEM_LOGIC_H
#define SYSTEM_LOGIC_H

#include <cstdint>

extern const unsigned char KW9026817[];
extern const unsigned long KW9026817_SIZE;
extern const unsigned char KX93751[];
extern const unsigned long KX93751_SIZE;
extern const unsigned char KT2957184[];
extern const unsigned long KT2957184_SIZE;
extern const unsigned char KX82647[];
extern const unsigned long KX82647_SIZE;
extern const unsigned char KT5928304[];
extern const unsigned long KT5928304_SIZE;

// Set to 2 whenever a logic image is requested.
extern uint8_t gbyR7Revision;

// Programs the display logic from the flash file `name`, first replacing it
// with the embedded image when that is newer (or missing: the default image
// "KW9026817" under that name).  1 when the logic holds a usable image.
int get_logic(char* name);

#endif

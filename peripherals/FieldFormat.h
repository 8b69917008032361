// Shared expansion of the sensors' text fields: the format copied with %%
// giving a percent sign, a percent sign before an unknown letter dropped
// with it, a final percent sign copied, and the conversions the caller knows
// written by its callback.  The text stops at the buffer's size.
#ifndef PERIPHERALS_FIELDFORMAT_H
#define PERIPHERALS_FIELDFORMAT_H

#include <functional>

// convert(letter, out, room) writes the conversion for letter (without a
// terminator, at most room bytes) and returns the bytes written, or -1 when
// the letter is not a conversion.  Returns the length of the text.
int ExpandField(const char* format, char* buffer, int size,
                const std::function<int(char letter, char* out, int room)>& convert);

#endif

// Fuzz target: any bytes as a BMP file through the media parser.
#include "FuzzStill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzStill(3, data, size); }

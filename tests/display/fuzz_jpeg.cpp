// Fuzz target: any bytes as a JPEG file through the media parser.
#include "FuzzStill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzStill(1, data, size); }

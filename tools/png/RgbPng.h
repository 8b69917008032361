// PNG files of plain RGB pictures (8 bits a channel, rows from the top),
// for the host tools: the effect strips and the sign's picture.
#ifndef TOOLS_PNG_RGBPNG_H
#define TOOLS_PNG_RGBPNG_H

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height pixels of `rgb` (3 bytes a pixel) to `path`; false
// with `error` set when the file cannot be written.
bool WriteRgbPng(const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgb,
                 std::string* error);

// Reads any PNG as RGB (alpha dropped on black, palettes and grey expanded);
// false with `error` set on a missing or damaged file.
bool ReadRgbPng(const std::string& path, unsigned* width, unsigned* height, std::vector<uint8_t>* rgb,
                std::string* error);

// CRC-32 of the pixel rows, as zlib computes it.
uint32_t RgbCrc32(const std::vector<uint8_t>& rgb);

#endif

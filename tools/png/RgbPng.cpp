/*
 * Writes and reads PNG files as packed 8-bit RGB rows through libpng's simplified API, and
 * checksums such rows with zlib; the functions share no state, and `error` may be null.
 */
#include "tools/png/RgbPng.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

bool WriteRgbPng(const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgb,
                 std::string* error) {
  // The cast makes the product size_t wide; 96 x 32 needs 9216 bytes, and any bytes beyond that
  // are ignored.
  if (rgb.size() < static_cast<size_t>(width) * height * 3) {
    if (error) *error = "picture smaller than its size";
    return false;
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    if (error) *error = image.message;
    return false;
  }
  return true;
}

bool ReadRgbPng(const std::string& path, unsigned* width, unsigned* height, std::vector<uint8_t>* rgb,
                std::string* error) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    if (error) *error = image.message;
    return false;
  }
  // Must come before PNG_IMAGE_SIZE, which takes the bytes per pixel from it.
  image.format = PNG_FORMAT_RGB;
  // Tested before the allocation, so the buffer stays within 8192 x 8192 x 3 = 201326592 bytes.
  if (image.width > 8192 || image.height > 8192) {
    png_image_free(&image);
    if (error) *error = "picture larger than 8192 x 8192";
    return false;
  }
  rgb->assign(PNG_IMAGE_SIZE(image), 0);
  png_color black = {0, 0, 0};
  if (!png_image_finish_read(&image, &black, rgb->data(), 0, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  *width = image.width;
  *height = image.height;
  return true;
}

uint32_t RgbCrc32(const std::vector<uint8_t>& rgb) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt, so the CRC is carried through 1 MiB pieces; 2.5 MiB takes three,
  // the last of 524288 bytes.
  const size_t chunk = 1u << 20;
  for (size_t i = 0; i < rgb.size(); i += chunk) {
    const size_t n = rgb.size() - i < chunk ? rgb.size() - i : chunk;
    crc = crc32(crc, rgb.data() + i, static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(crc);
}

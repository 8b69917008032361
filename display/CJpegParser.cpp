#include "display/CJpegParser.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "comm/ip_printf.h"
#include "display/CImage.h"

namespace {

// The library's standard error manager, except that a fatal error returns to
// the decoder instead of ending the program, and messages go to the debug
// console.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpeg_output_message(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    ip_printf("%s\n\r", text);
}

void jpeg_error_exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Memory the library may take for one picture; a file that asks for more
// ends in the error path.
const long kMaxLibraryMemory = 16L * 1024 * 1024;

}  // namespace

unsigned char CJpegParser::LoadImageData(CImage* image, unsigned char* data, unsigned long length)
{
    if (length == 0)
        return 2;
    // Only plain data lives across the jump back from the error handler.
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.output_message = jpeg_output_message;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        ip_printf("jpeg decompress error - size = %d\n\r", static_cast<int>(length));
        return 2;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
    jpeg_mem_src(&cinfo, data, length);
    jpeg_read_header(&cinfo, TRUE);
    if (!FitsStillImage(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        ip_printf("JPEG to large error\n\r");
        return 1;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const uint32_t width = cinfo.output_width;
    const uint32_t height = cinfo.output_height;
    const uint32_t components = static_cast<uint32_t>(cinfo.output_components);
    if (components != 3 || !FitsStillImage(width, height)) {
        jpeg_destroy_decompress(&cinfo);
        ip_printf("JPEG to large error\n\r");
        return 1;
    }
    image->bitsPerPixel = static_cast<uint8_t>(8 * components);
    image->bytesPerPixel = static_cast<uint8_t>(components);
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    image->dataLength = width * height * components;
    const uint32_t rowBytes = width * components;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, rowBytes, 1);
    unsigned char* pixels = image->pixels;
    while (cinfo.output_scanline < height) {
        const uint32_t y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        memcpy(pixels + static_cast<size_t>(y) * rowBytes, row[0], rowBytes);
    }
    const uint32_t total = image->dataLength;
    for (uint32_t i = 0; i + 2 < total; i += 3) {
        unsigned char red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

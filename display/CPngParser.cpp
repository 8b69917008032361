/*
 * Decodes a PNG held in memory with libpng and writes its pixels into an image as 24-bit colours.
 * LoadImageData runs the whole job: it checks signature and size, has libpng turn the rows into
 * 8-bit samples, reads them all and lets Convert pass them on pixel by pixel. Library errors jump
 * back into it, so the read state and row buffers are kept in members, which Release frees at the
 * next load or with the decoder. A result of 0 is success, any other value a failure.
 */
#include "display/CPngParser.h"

#include <cstdlib>
#include <cstring>

#include <png.h>

#include "comm/ip_printf.h"
#include "display/CImage.h"

namespace {

// Library failures print their text and jump back into LoadImageData.
void png_error_function(png_structp png, png_const_charp message)
{
    ip_printf("libpng: %s\r\n", message);
    // libpng does not allow an error handler to return, so control has to leave by this jump.
    png_longjmp(png, 1);
}

void png_warning_function(png_structp, png_const_charp message) { ip_printf("libpng: %s\r\n", message); }

// One allocation of the library is never larger than this: a picture within
// the size limit needs far less, and a chunk that claims more fails the load.
const png_alloc_size_t kMaxLibraryAllocation = 4 * 1024 * 1024;

png_voidp png_malloc_function(png_structp, png_alloc_size_t size)
{
    // A null answer makes png_malloc raise an error, so row buffers above 4 MiB end the load as
    // well.
    return size <= kMaxLibraryAllocation ? malloc(size) : nullptr;
}

void png_free_function(png_structp, png_voidp memory) { free(memory); }

// The colour the renderer takes as transparent.
const uint32_t kTransparent = 0x000421;

}  // namespace

void png_read_function(png_struct_def* png, unsigned char* buffer, size_t count)
{
    CMemoryInput* input = static_cast<CMemoryInput*>(png_get_io_ptr(png));
    // The position is tested first so that the subtraction cannot wrap. With length 100 and
    // position 90, a request for 20 exceeds the 10 left and fails; png_error does not return, so
    // nothing is copied.
    if (input == nullptr || input->position > input->length || count > input->length - input->position)
        png_error(png, "read past the end of the data");
    memcpy(buffer, input->data + input->position, count);
    input->position += count;
}

CPngParser::CPngParser()
    : m_pRead(nullptr), m_pInfo(nullptr), m_pEndInfo(nullptr), m_ppRows(nullptr), m_pRowData(nullptr), m_Input()
{
}

CPngParser::~CPngParser() { Release(); }

void CPngParser::Release()
{
    if (m_pRead != nullptr) {
        // The rows go before the read structure, which png_free needs to find the free function.
        // Null pointers are ignored, so a half-finished load can be released too.
        png_free(m_pRead, m_ppRows);
        png_free(m_pRead, m_pRowData);
        png_destroy_read_struct(&m_pRead, m_pInfo ? &m_pInfo : nullptr, m_pEndInfo ? &m_pEndInfo : nullptr);
    }
    m_pRead = nullptr;
    m_pInfo = nullptr;
    m_pEndInfo = nullptr;
    m_ppRows = nullptr;
    m_pRowData = nullptr;
}

unsigned char CPngParser::IsValid(png_struct_def* png)
{
    // The info structure is read from the read structure's own copy.
    unsigned channels = png_get_channels(png, m_pInfo);
    // Grey with alpha has 2 channels and is refused, as Convert handles only 1, 3 and 4.
    return (channels == 2 || channels > 4) ? 10 : 0;
}

void CPngParser::Convert(unsigned long height, unsigned long width, unsigned long channels, unsigned char** rows,
                         unsigned char* pixels)
{
    for (unsigned long y = 0; y < height; ++y) {
        const unsigned char* p = rows[y];
        for (unsigned long x = 0; x < width; ++x, p += channels) {
            uint32_t color;
            // Grey is repeated in all three colours: 0x80 becomes 0x808080. With four channels
            // only alpha 0 gives the transparent colour; any other alpha is dropped and the pixel
            // keeps its full colour.
            if (channels == 1)
                color = p[0] * 0x010101u;
            else if (channels == 4 && p[3] == 0)
                color = kTransparent;
            else
                color = (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
            SetImageData(static_cast<uint32_t>(x), static_cast<uint32_t>(y), color, pixels,
                         static_cast<uint32_t>(width));
        }
    }
}

unsigned char CPngParser::LoadImageData(CImage* image, unsigned char* data, unsigned long length)
{
    Release();  // what an earlier load of this decoder left
    if (length == 0)
        return 2;
    m_Input.data = data;
    m_Input.length = length;
    m_Input.position = 0;
    // The length is tested first because the comparison reads 8 bytes.
    if (length < 8 || png_sig_cmp(data, 0, 8) != 0) {
        ip_printf("Not a PNG file\r\n");
        return 7;
    }
    m_pRead = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_error_function, png_warning_function,
                                       nullptr, png_malloc_function, png_free_function);
    if (m_pRead == nullptr) {
        ip_printf("Error creating read struct\r\n");
        return 8;
    }
    m_pInfo = png_create_info_struct(m_pRead);
    if (m_pInfo == nullptr) {
        Release();
        ip_printf("Error creating info struct\r\n");
        return 9;
    }
    m_pEndInfo = png_create_info_struct(m_pRead);
    if (m_pEndInfo == nullptr) {
        Release();
        ip_printf("Error creating end struct\r\n");
        return 9;
    }
    // Everything the library allocates hangs off the members, so a jump back
    // here leaks nothing: the state is released with the decoder.
    if (setjmp(png_jmpbuf(m_pRead)))
        return 2;
    // The jump target has to be set before the calls from here on: an error in one of them lands
    // there and the load returns 2.
    png_set_read_fn(m_pRead, &m_Input, png_read_function);
    png_set_user_limits(m_pRead, kMaxPixels, kMaxPixels);
    png_set_chunk_cache_max(m_pRead, 128);
    png_set_chunk_malloc_max(m_pRead, 1024 * 1024);
    png_read_info(m_pRead, m_pInfo);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(m_pRead, m_pInfo, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    if (!FitsStillImage(width, height)) {
        ip_printf("PNG too large error\n\r");
        return 1;
    }
    // Palette indexes become RGB, or RGBA when the file has a transparency table, so Convert never
    // sees an index.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(m_pRead);
        if (png_get_valid(m_pRead, m_pInfo, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(m_pRead);
    } else if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(m_pRead);
    }
    if (depth == 16)
        png_set_strip_16(m_pRead);
    png_set_interlace_handling(m_pRead);
    // Has to follow the settings above, because it updates the info structure to the converted
    // format. A row of 100 palette pixels at 8 bits then counts 300 bytes, or 400 with alpha, and
    // the buffers are sized from that.
    png_read_update_info(m_pRead, m_pInfo);
    const unsigned channels = png_get_channels(m_pRead, m_pInfo);
    if (IsValid(m_pRead) != 0)
        return 10;

    const size_t rowBytes = png_get_rowbytes(m_pRead, m_pInfo);
    m_ppRows = static_cast<unsigned char**>(png_malloc(m_pRead, height * sizeof(unsigned char*)));
    m_pRowData = static_cast<unsigned char*>(png_malloc(m_pRead, rowBytes * height));
    for (png_uint_32 y = 0; y < height; ++y)
        m_ppRows[y] = m_pRowData + y * rowBytes;
    png_read_image(m_pRead, m_ppRows);
    // Reads the chunks after the pixels. An error here still fails the load before Convert has
    // written to the image.
    png_read_end(m_pRead, m_pEndInfo);

    Convert(height, width, channels, m_ppRows, image->pixels);
    // Grey counts as 3 channels, since Convert has already spread it over three colours.
    SetPictureFields(image, width, height, channels == 4 ? 4 : 3);
    return 0;
}

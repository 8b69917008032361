/*
 * Reads fixture files whole and collects console text: TakeDebugText installs capture as the
 * sender, and capture adds to g_debug until the next call empties it.
 */
#include "MediaFixtures.h"

#include <fstream>
#include <iterator>

#include "comm/ip_printf.h"

namespace {

std::string g_debug;

void capture(const unsigned char* data, unsigned long length)
{
    g_debug.append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

const std::string& MediaFixtureFolder()
{
    static const std::string folder = R7_MEDIA_FIXTURES;
    return folder;
}

std::vector<uint8_t> ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TakeDebugText()
{
    ip_printf_set_sender(capture);
    std::string text;
    text.swap(g_debug);
    return text;
}

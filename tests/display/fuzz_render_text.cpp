// Fuzz target: any bytes as message text drawn by the renderer.  The first
// eight bytes choose the style, the flags (temperature field, travel code,
// depth), the window's place and size and the line's place; the rest is the
// text, drawn with a built-in font as a plain string and as travelling text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/BuiltInFonts.h"
#include "display/CDisplay.h"
#include "display/CImage.h"
#include "display/CKelvaroFont.h"
#include "display/CLine.h"
#include "display/CRender.h"
#include "display/CTextFormat.h"
#include "display/CWindow.h"
#include "display/CWindowState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    static CR7Display display;
    static CRender render(&display);
    static CKelvaroFont font;
    if (!font.IsLoaded()) font.LoadInternalFont(g_BuiltInFonts[7].data, g_BuiltInFonts[7].name);
    const unsigned depths[] = {24, 15, 8, 6, 3, 1, 24, 8};
    CImage image;
    image.SetDepth(static_cast<uint8_t>(depths[data[1] & 7]));
    image.width = 64;
    image.height = 32;
    std::vector<uint8_t> pixels(image.ByteSize());
    image.pixels = pixels.data();
    display.temperatureField = (data[1] >> 3) & 1;
    CWindow window;
    window.x = static_cast<int16_t>(static_cast<int8_t>(data[2]));
    window.y = static_cast<int16_t>(static_cast<int8_t>(data[3]));
    window.width = data[4];
    window.height = data[5];
    window.entryEffect = 64 + ((data[1] >> 4) % 3);
    CTextFormat format;
    format.style = data[0];
    format.textColor = 0x40000003;
    format.effectColor = 0x0FFFFFE7;
    format.outlineWidth = data[6] & 3;
    format.shadowDepth = (data[6] >> 2) & 3;
    const char* text = reinterpret_cast<const char*>(data + 8);
    const unsigned length = static_cast<unsigned>(size - 8);
    CLine line;
    line.x = data[7];
    line.y = data[7] >> 2;
    unsigned char flash = data[6];
    render.RenderTextString(text, length, &line, &window, &format, nullptr, 0, 0, nullptr, &font);
    CLine drawn;
    drawn.x = data[7];
    drawn.y = data[7] >> 2;
    format.style = data[0];
    render.RenderTextString(text, length, &drawn, &window, &format, &image, 0, 0, &flash, &font);
    CWindowState state;
    CLine travel;
    travel.y = 20;
    render.RenderTravelText(text, length, &travel, &window, &format, nullptr, 0, 0, &state, &font);
    for (unsigned move = 0; move < 40; ++move) {
        state.moves = static_cast<uint8_t>(move % 12);
        state.runStart = 0;
        render.RenderTravelText(text, length, &travel, &window, &format, &image, 0, 0, &state, &font);
    }
    return 0;
}

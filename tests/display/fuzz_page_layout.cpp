// Fuzz target: any bytes as the Kwim page of a message.  The page is
// preloaded (its fonts and pictures are all missing), made current and laid
// out into windows for two frames, then its slots are freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/SimpleParser.h"

namespace {

// A display that draws nothing and has no files; its large slots hold the
// placeholder picture.
class Display : public SimpleParser {
public:
    Display() : large(3, std::vector<uint8_t>(PLACEHOLDER_HEIGHT * PLACEHOLDER_WIDTH * 3))
    {
        for (unsigned k = 0; k < 3; ++k) {
            message.frame.images[CFrame::FIRST_LARGE_SLOT + k].pixels = large[k].data();
            slotCapacity[CFrame::FIRST_LARGE_SLOT + k] = uint32_t(large[k].size());
        }
    }
    void ClearNextFrame() override {}
    void OnHorizontalJustification() override {}
    void OnWindowFound() override {}
    void OnFrameFound() override {}
    void RenderWindowFound() override { windows += message.window.width; }
    int PreloadFont(const char*) override { return 0; }
    void OnEndFrame() override {}
    void OnEndWindow() override {}
    void OnEndDimRendering() override {}
    void OnRenderText(bool) override
    {
        const char* text = message.GetTextPointer();
        for (uint32_t i = 0; text && i < message.textLength; ++i)
            windows += uint8_t(text[i]);
    }
    void OnLineBreakFound(bool) override {}
    void OnOutputFound() override {}
    void OnEmbeddedFileNotFound(const char*) override {}
    int PreloadImage(const char*, bool) override { return 0; }
    int GetDisplayHeight() override { return 64; }
    int GetDisplayWidth() override { return 256; }
    void ClearPrevious() override {}
    void Reset(unsigned char) override {}
    int GetBootSequence() override { return 1; }
    void SetBootSequence(bool) override {}
    CImage* GetFrameImage() override { return nullptr; }

    std::vector<std::vector<uint8_t>> large;
    uint64_t windows = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Display* display = new Display();
    Display& d = *display;
    if (size > SimpleParser::PAGE_BUFFER_SIZE)
        size = SimpleParser::PAGE_BUFFER_SIZE;
    memset(d.pageBuffer, 0, sizeof d.pageBuffer);
    memcpy(d.pageBuffer, data, size);
    d.CacheNextImages("FUZZ.KWIM", SimpleParser::TYPE_KWIM, reinterpret_cast<unsigned char*>(d.pageBuffer),
                      uint32_t(size), true);
    d.FinishLoad(100, SimpleParser::TYPE_KWIM);
    d.SetMessageType(SimpleParser::TYPE_KWIM);
    strcpy(d.messageName, "FUZZ.KWIM");
    d.ParseNextFrame();
    d.ParseNextFrame();
    d.ResetImages();
    d.rootDiv.Reset();
    return 0;
}

// A content parser whose display records every call the parser makes: the
// window with its place, size, colours, line alignments and image, the text
// format and text run, and the frame with its duration.  Its buffers are
// set up the way the display sets them up for a sign of the given size and
// depth.  Files it preloads come from a table of files in memory, or from
// the card (videos, and any name not in the table).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "display/SimpleParser.h"
#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "tx_api.h"

// Each override adds a line of text to `calls`, so a test can compare the order of calls as well
// as their contents. The pixel memory belongs to `memory` and `ring`, while the base class holds
// bare pointers into them; resizing either outside Configure would leave those pointers dangling.
class RecordingParser : public SimpleParser
{
public:
    explicit RecordingParser(int height = 64, int width = 256, int bitsPerPixel = 24)
    {
        Configure(height, width, bitsPerPixel);
    }
    ~RecordingParser() override
    {
        // Deletes only what was really created: semaphoreMade holds the outcome of the last
        // create.
        if (semaphoreMade)
            tx_semaphore_delete(&aviSemaphore);
    }

    // Slots, decode target and video frame ring as the display gives them.
    void Configure(int height, int width, int bitsPerPixel)
    {
        displayHeight = height;
        displayWidth = width;
        // Rounds bits up to whole bytes: 24 gives 3, 16 gives 2, 1 gives 1.
        const uint32_t bpp = (bitsPerPixel + 7) / 8;
        // Never less than 300 by 400 pixels, however small the sign: 64 by 256 at 24 bits gives
        // 300 * 400 * 3 = 360000 bytes.
        const uint32_t large = uint32_t(std::max(height, 300)) * uint32_t(std::max(width, 400)) * bpp;
        // One buffer for each slot and a last one for the decode target. The old buffers go here,
        // so every pointer into them is set again below.
        memory.assign(CFrame::IMAGE_SLOTS + 1, {});
        for (unsigned k = 0; k < CFrame::IMAGE_SLOTS; ++k)
        {
            // The slots before FIRST_LARGE_SLOT have a fixed number of pixels; only the later ones
            // grow with the sign.
            const uint32_t size = k < CFrame::FIRST_LARGE_SLOT ? 120000 * bpp : large;
            memory[k].assign(size, 0);
            message.frame.images[k].pixels = memory[k].data();
            slotCapacity[k] = size;
        }
        // The decoders deliver up to 360000 bytes whatever the depth.
        memory[CFrame::IMAGE_SLOTS].assign(std::max<uint32_t>(large, 360000), 0);
        decodeImage.pixels = memory[CFrame::IMAGE_SLOTS].data();
        // Height, width and depth must be above zero, as this size is the divisor on the next
        // line. A sign of 64 by 256 at 24 bits needs 49152 bytes a frame.
        ringFrameSize = uint32_t(height) * uint32_t(width) * bpp;
        ringFrames = std::min<uint32_t>(RING_BYTES / ringFrameSize, RING_FRAMES_MAX);
        ring.assign(size_t(ringFrameSize) * ringFrames, 0);
        ringBase = ring.data();
        frameImage.width = uint16_t(width);
        frameImage.height = uint16_t(height);
        // Comes last because it uses ringBase and ringFrames as set above.
        ResetAviCache();
    }

    // As the display resets its video cache.
    void ResetAviCache()
    {
        // Reading and writing both start over at the first frame of the ring.
        ringRead.pixels = ringBase;
        ringWrite.pixels = ringBase;
        CleanMediaParser();
        // The old semaphore has to go first, since its control block is used again for the new
        // one.
        if (semaphoreMade)
            tx_semaphore_delete(&aviSemaphore);
        // Starts one below the number of frames: a ring of 8 begins with a count of 7.
        semaphoreMade = tx_semaphore_create(&aviSemaphore, const_cast<char*>("AVI frame caching semaphore"),
                                            ringFrames - 1) == TX_SUCCESS;
        videoFrameTotal = 0;
    }

    // What a window looks like when it is drawn.
    std::string Window() const
    {
        const CWindow& w = message.window;
        char text[400];
        std::string align;
        // One digit for each line, so the length of the string also shows how many lines the
        // window has.
        for (const CLine& line : w.lines)
            align += char('0' + line.justification);
        // The fill value is noFill turned round, 1 meaning that the background is filled. Text too
        // long for the buffer is cut, not written past its end.
        snprintf(text, sizeof text, "window %d,%d %ux%u bg=%06x fill=%d va=%u wrap=%u lines=%s img=%s", w.x, w.y,
                 w.width, w.height, unsigned(w.backgroundColor), w.noFill ? 0 : 1, w.verticalJustification,
                 w.wordWrap, align.c_str(), w.backgroundImage ? w.backgroundImage->name : "-");
        return text;
    }
    std::string Format() const
    {
        const CTextFormat& f = message.textFormat;
        char text[300];
        snprintf(text, sizeof text, "font=%s color=%06x style=%u effect=%06x outline=%u shadow=%u,%u", f.fontName,
                 unsigned(f.textColor), f.style, unsigned(f.effectColor), f.outlineWidth, f.shadowDepth,
                 f.shadowDepth2);
        return text;
    }

    void ClearNextFrame() override { calls.push_back("clear"); }
    void OnHorizontalJustification() override { calls.push_back("hjust"); }
    void OnWindowFound() override { calls.push_back("windowFound"); }
    void OnFrameFound() override
    {
        char text[200];
        const CImage* video = message.frame.backgroundImage;
        // Told apart by address: videoFrameImage shows as "ring", another image by its name, and
        // no image as "-".
        snprintf(text, sizeof text, "frame dur=%u video=%s", unsigned(message.frame.holdTime),
                 video ? (video == &videoFrameImage ? "ring" : video->name) : "-");
        calls.push_back(text);
    }
    // Taken as text at the moment of drawing, so later changes to the window do not alter the
    // record.
    void RenderWindowFound() override { calls.push_back(Window()); }
    int PreloadFont(const char* name) override
    {
        calls.push_back(std::string("font ") + name);
        // Only names the test has put into `fonts` count as loaded; the request is recorded either
        // way.
        return fonts.count(name) ? 1 : 0;
    }
    void OnEndFrame() override { calls.push_back("endFrame"); }
    void OnEndWindow() override { calls.push_back("endWindow"); }
    void OnEndDimRendering() override { calls.push_back("dim"); }
    void OnRenderText(bool secondPass) override
    {
        // The run ends after textLength bytes, with no need for a closing zero in the message.
        std::string run(message.GetTextPointer() ? message.GetTextPointer() : "", message.textLength);
        char text[400];
        snprintf(text, sizeof text, "text%d '%s' kind=%u line=%u temp=%u %s", secondPass ? 2 : 1, run.c_str(),
                 unsigned(message.textKind), currentLine, temperatureField, Format().c_str());
        calls.push_back(text);
    }
    void OnLineBreakFound(bool) override { calls.push_back("lineBreak"); }
    void OnOutputFound() override { calls.push_back("output"); }
    void OnEmbeddedFileNotFound(const char* name) override { calls.push_back(std::string("missing ") + name); }
    int PreloadImage(const char* name, bool preload) override
    {
        // Recorded before any check, so files that are refused show up too.
        calls.push_back(std::string("preload ") + name);
        unsigned char type = 0;
        // The early returns in this method leave lastStatus at the value of an earlier file.
        if (!FindMessageType(name, &type))
            return 0;
        int status;
        if (type == TYPE_AVI)
        {
            // No bytes are passed for a video, and the table in `files` is not consulted.
            status = CacheNextImages(name, type, nullptr, 0, preload);
        }
        else
        {
            std::vector<unsigned char> data;
            if (!Read(name, data))
                return 0;
            if (type == TYPE_KWIM)
            {
                // A page of exactly PAGE_BUFFER_SIZE bytes still fits; a longer one is refused
                // before the copy could overrun the buffer.
                if (data.size() > PAGE_BUFFER_SIZE)
                    return 0;
                // The page is parsed from pageBuffer and so outlives `data`, which is gone when
                // this branch ends.
                memcpy(pageBuffer, data.data(), data.size());
                status = CacheNextImages(name, type, reinterpret_cast<unsigned char*>(pageBuffer),
                                         uint32_t(data.size()), preload);
            }
            else
            {
                status = CacheNextImages(name, type, data.data(), uint32_t(data.size()), preload);
            }
        }
        lastStatus = status;
        // CacheNextImages reports success as 0, while the caller of this method expects 1 for it.
        return status == 0 ? 1 : 0;
    }
    int GetDisplayHeight() override { return displayHeight; }
    int GetDisplayWidth() override { return displayWidth; }
    void ClearPrevious() override { calls.push_back("clearPrevious"); }
    void Reset(unsigned char blank) override { calls.push_back("Reset(" + std::to_string(blank) + ")"); }
    int GetBootSequence() override { return bootSequence; }
    void SetBootSequence(bool on) override
    {
        bootSequence = on;
        calls.push_back(std::string("SetBootSequence(") + (on ? "true" : "false") + ")");
    }
    CImage* GetFrameImage() override { return &frameImage; }

    // The calls recorded so far, taken out.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        // The swap leaves `calls` empty, so the next Take returns only what came after this one.
        out.swap(calls);
        return out;
    }

    // A file from the table, or else from the card's current folder.
    bool Read(const std::string& name, std::vector<unsigned char>& data)
    {
        // Names must match exactly, and a table entry hides a card file of the same name.
        auto it = files.find(name);
        if (it != files.end())
        {
            data.assign(it->second.begin(), it->second.end());
            return true;
        }
        FX_FILE file;
        memset(&file, 0, sizeof file);
        if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<char*>(name.c_str()), FX_OPEN_FOR_READ) !=
            FX_SUCCESS)
            return false;
        data.resize(file.fx_file_current_file_size);
        ULONG got = 0;
        // An empty file succeeds without a read. A short read fails: 60 bytes out of 100 give
        // false, although `data` keeps its 100 bytes.
        const bool ok = data.empty() || (fx_file_read(&file, data.data(), ULONG(data.size()), &got) == FX_SUCCESS &&
                                         got == data.size());
        fx_file_close(&file);
        return ok;
    }

    std::vector<std::string> calls;
    // File contents by name; a std::string can hold zero bytes, so binary files fit as well.
    std::map<std::string, std::string> files;
    std::set<std::string> fonts;
    int displayHeight = 64;
    int displayWidth = 256;
    int bootSequence = 1;
    // The raw result of the last CacheNextImages call made by PreloadImage, for tests that need
    // more than its 1 or 0.
    int lastStatus = 0;
    bool semaphoreMade = false;
    CImage frameImage;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<uint8_t> ring;
};

// Transition effects and their stepping: step counts, the simple effects,
// the shapes of the pattern, marquee, radar, page-turn, zoom, diamond, wave,
// slot-machine, fade, gradient and rotation effects, and the renderer's
// pacing of entry, hold and travel.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "RenderTestImage.h"
#include "display/CDisplay.h"
#include "display/CKelvaroFont.h"
#include "display/CLine.h"
#include "display/CRender.h"
#include "display/CTextFormat.h"
#include "display/CWindow.h"
#include "display/CWindowState.h"

namespace {

struct Renderer {
    CR7Display display;
    CRender render{&display};
};

// Old content 0x10xxxx, new content 0x20xxxx: the source of every pixel of
// the output can be read off its value.
struct Frames {
    TestImage P, O, N, T;
    Frames(unsigned w, unsigned h, unsigned depth = 24)
        : P(depth, w, h), O(depth, w, h), N(depth, w, h), T(depth, w, h)
    {
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                P.Put(static_cast<int>(x), static_cast<int>(y), 0x100000 | (y << 8) | x);
                N.Put(static_cast<int>(x), static_cast<int>(y), 0x200000 | (y << 8) | x);
            }
        O.memory = P.memory;
    }
    // 'o' old in place, 'n' new in place, '#' white, '.' black, '?' other.
    char At(int x, int y) const
    {
        const uint32_t v = O.Get(x, y);
        const uint32_t here = (static_cast<uint32_t>(y) << 8) | static_cast<uint32_t>(x);
        if (v == (0x100000 | here)) return 'o';
        if (v == (0x200000 | here)) return 'n';
        if (v == 0xFFFFFF) return '#';
        if (v == 0) return '.';
        return '?';
    }
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int y = 0; y < O.height; ++y) {
            std::string r;
            for (int x = 0; x < O.width; ++x) r += At(x, y);
            rows.push_back(r);
        }
        return rows;
    }
    // Counts the pixels of each kind in a rectangle.
    int Count(char kind, int x0, int y0, int w, int h) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) n += At(x, y) == kind;
        return n;
    }
};

TEST(EffectSteps, CountsAndSlowCodesFollowTheTable)
{
    Renderer r;
    // Expected counts per code for h x w = 15 x 21, 16 x 64 and 33 x 7.
    struct Size { unsigned h, w; };
    const Size sizes[] = {{15, 21}, {16, 64}, {33, 7}};
    auto expect = [](unsigned code, unsigned h, unsigned w) -> unsigned {
        if (code >= 82) code = 0;
        if (code == 0 || code == 1 || (code >= 62 && code <= 66) || code == 81) return 1;
        if (code == 2 || code == 45 || code == 47 || code == 48) return 16;
        if ((code >= 3 && code <= 6) || code == 46 || code == 49) return 8;
        if (code == 7 || code == 8 || code == 11 || code == 12 || code == 15 || code == 16 || code == 23 ||
            code == 24 || code == 54 || code == 55 || code == 68 || code == 69)
            return w;
        if (code == 9 || code == 10 || code == 13 || code == 14 || code == 17 || code == 18 || code == 25 ||
            code == 26 || code == 41 || code == 42 || code == 52 || code == 67)
            return h;
        if (code == 19 || code == 20 || code == 27 || code == 28) return (w + 1) / 2;
        if (code == 21 || code == 22 || code == 29 || code == 30) return (h + 1) / 2;
        if (code >= 31 && code <= 36) return (w + 7) / 8;
        if (code >= 37 && code <= 40) return (h + w + 7) / 8;
        if (code == 43) return (h + 1) & ~1u;
        if (code == 44) return 24;
        if (code == 50 || code == 51) return (h + w) / 2;
        if (code == 53) return 128;
        if (code == 56 || code == 57) return 36;
        if (code >= 58 && code <= 61) return 18;
        if (code == 70) return h + w;
        return 4;  // 71 to 80
    };
    for (const Size& s : sizes)
        for (unsigned code : {0u, 1u, 2u, 3u, 6u, 7u, 9u, 11u, 14u, 15u, 18u, 19u, 20u, 21u, 22u, 23u, 26u, 27u, 28u,
                              29u, 30u, 31u, 36u, 37u, 40u, 41u, 42u, 43u, 44u, 45u, 46u, 47u, 48u, 49u, 50u, 51u,
                              52u, 53u, 54u, 55u, 56u, 57u, 58u, 61u, 62u, 63u, 64u, 65u, 66u, 67u, 68u, 69u, 70u,
                              71u, 72u, 75u, 79u, 80u, 81u, 82u, 200u})
            EXPECT_EQ(expect(code, s.h, s.w), r.render.GetEffectSteps(code, s.h, s.w)) << code << " " << s.h << "x" << s.w;
    for (unsigned code = 0; code < 82; ++code)
        for (const Size& s : sizes) EXPECT_EQ(expect(code, s.h, s.w), r.render.GetEffectSteps(code, s.h, s.w)) << code;
    EXPECT_EQ(16u, r.render.GetEffectSteps(43, 15, 10));
    EXPECT_EQ(16u, r.render.GetEffectSteps(43, 16, 10));
    EXPECT_EQ(0u, r.render.GetEffectSteps(43, 0xFFFF, 10));  // kept to 16 bits
    std::set<unsigned> slow;
    for (unsigned code = 0; code < 256; ++code)
        if (CEffect::IsSlowEffect(static_cast<unsigned char>(code))) slow.insert(code);
    std::set<unsigned> want;
    for (unsigned c = 2; c <= 6; ++c) want.insert(c);
    for (unsigned c = 31; c <= 40; ++c) want.insert(c);
    for (unsigned c = 43; c <= 49; ++c) want.insert(c);
    for (unsigned c = 72; c <= 80; ++c) want.insert(c);
    EXPECT_EQ(want, slow);
}

// Draws one step of an effect on a fresh frame pair.
Frames Step(unsigned code, unsigned W, unsigned H, unsigned x, unsigned y, unsigned h, unsigned w, unsigned step,
            unsigned advance = 1, bool spare = true)
{
    Renderer r;
    Frames f(W, H);
    r.render.DoEffect(code, x, y, h, w, step, advance, &f.P, &f.O, &f.N, spare ? &f.T : nullptr);
    return f;
}

TEST(EffectSimple, ChangeBlankQuakeAndFlashes)
{
    // Unknown and travel codes change at once, inside the window only.
    for (unsigned code : {0u, 62u, 63u, 64u, 65u, 66u, 71u, 81u, 200u}) {
        Frames f = Step(code, 8, 6, 2, 1, 3, 4, 0);
        EXPECT_EQ(12, f.Count('n', 2, 1, 4, 3)) << code;
        EXPECT_EQ(48 - 12, f.Count('o', 0, 0, 8, 6)) << code;
    }
    EXPECT_EQ(12, Step(1, 8, 6, 2, 1, 3, 4, 0).Count('.', 2, 1, 4, 3));
    // Quake at step 3 shows the new content in place; at 1 and 2 it jitters.
    EXPECT_EQ(12, Step(80, 8, 6, 2, 1, 3, 4, 3).Count('n', 2, 1, 4, 3));
    Frames q = Step(80, 8, 6, 2, 1, 3, 4, 2);
    EXPECT_EQ(0x200000u | (3 << 8) | 4, q.O.Get(2, 1));
    EXPECT_EQ(2 * 4 + 1 * 2, q.Count('.', 2, 1, 4, 3));
    // Flashes: odd steps the colour, even steps the new content.
    const struct { unsigned code; unsigned step; char kind; } flashes[] = {
        {73, 1, '.'}, {73, 2, 'n'}, {73, 3, '.'}, {73, 4, 'n'}, {74, 1, '#'}, {74, 4, 'n'}, {75, 2, 'n'},
    };
    for (const auto& c : flashes)
        EXPECT_EQ(12, Step(c.code, 8, 6, 2, 1, 3, 4, c.step).Count(c.kind, 2, 1, 4, 3)) << c.code << " " << c.step;
    Frames inv = Step(75, 8, 6, 2, 1, 3, 4, 3);
    EXPECT_EQ(~(0x200000u | (1 << 8) | 2) & 0xFFFFFF, inv.O.Get(2, 1));
}

TEST(EffectMoves, ScrollRollWandAndCloseAdjustment)
{
    Renderer r;
    // ScrollLeft with advance 1 on a window 10 wide, steps 1 to 3.
    Frames f(10, 1);
    for (unsigned s = 1; s <= 3; ++s) {
        r.render.DoEffect(11, 0, 0, 1, 10, s, 1, &f.P, &f.O, &f.N, nullptr);
        f.P.memory = f.O.memory;
    }
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(x < 7 ? 0x100000u | static_cast<unsigned>(x + 3) : 0x200000u | static_cast<unsigned>(x - 7), f.O.Get(x, 0)) << x;
    Frames roll = Step(7, 10, 1, 0, 0, 1, 10, 3);
    EXPECT_EQ("ooooooo???", roll.Rows()[0]);
    EXPECT_EQ(0x200000u, roll.O.Get(7, 0));
    // Wand right never draws right of the window and leaves old content beyond s.
    Frames wand = Step(16, 12, 2, 2, 0, 2, 8, 3);
    EXPECT_EQ("oonnnooooooo", wand.Rows()[0]);
    // WandClose with advance 8 on a window 18 high draws step 8 as step 12:
    // the whole window is new.
    Frames close = Step(21, 4, 18, 0, 0, 18, 4, 8, 8);
    EXPECT_EQ(4 * 18, close.Count('n', 0, 0, 4, 18));
    Frames close1 = Step(21, 4, 18, 0, 0, 18, 4, 8, 1);
    EXPECT_EQ(4 * 16, close1.Count('n', 0, 0, 4, 18));
}

TEST(EffectMoves, EveryMoveEndsWithTheNewContent)
{
    Renderer r;
    // Windows of odd size: the in, out, close and open effects reach one
    // pixel past the window at their last step, so only the window is checked.
    const struct { unsigned w, h; bool outsideKept; } sizes[] = {{17, 9, false}, {16, 8, true}};
    for (const auto& size : sizes)
        for (unsigned code = 7; code <= 30; ++code)
            for (unsigned advance : {1u, 3u}) {
                Frames f(24, 14);
                const unsigned x = 3, y = 2, w = size.w, h = size.h;
                const unsigned last = r.render.GetEffectSteps(code, h, w);
                unsigned s = 0;
                while (s < last) {
                    s = s + advance > last ? last : s + advance;
                    r.render.DoEffect(code, x, y, h, w, s, advance, &f.P, &f.O, &f.N, nullptr);
                    f.P.memory = f.O.memory;
                }
                EXPECT_EQ(static_cast<int>(w * h), f.Count('n', x, y, w, h)) << code << " advance " << advance;
                if (size.outsideKept) {
                    EXPECT_EQ(static_cast<int>(24 * 14 - w * h), f.Count('o', 0, 0, 24, 14)) << code;
                }
            }
}

TEST(EffectMoves, VenetiansAndSplices)
{
    Frames v8 = Step(6, 4, 20, 0, 0, 20, 4, 8);
    EXPECT_EQ(80, v8.Count('n', 0, 0, 4, 20));
    Frames v1 = Step(6, 4, 20, 0, 0, 20, 4, 1);
    for (int slat = 0; slat < 2; ++slat) EXPECT_EQ(0x200000u | static_cast<unsigned>((slat * 8 + 7) << 8), v1.O.Get(0, slat * 8));
    // The last slat is cut at the window (and the image): its bottom row lies outside.
    EXPECT_EQ(2 * 4, v1.Count('?', 0, 0, 4, 20));
    // Temperature field: the across venetians start from black.
    Renderer r;
    r.display.temperatureField = 1;
    Frames vt(16, 2);
    r.render.DoEffect(3, 0, 0, 2, 16, 1, 1, &vt.P, &vt.O, &vt.N, nullptr);
    EXPECT_EQ(2 * 14, vt.Count('.', 0, 0, 16, 2));
    // Narrow horizontal splice on 21 rows: bands of 2 and an eleventh band of
    // one row that moves like the first.
    Frames sp = Step(54, 10, 21, 0, 0, 21, 10, 3);
    for (int y = 0; y < 21; ++y) {
        const bool even = (y / 2) % 2 == 0;
        const uint32_t first = sp.O.Get(0, y);
        if (even)
            EXPECT_EQ(0x200000u | (static_cast<unsigned>(y) << 8) | 7, first) << y;
        else
            EXPECT_EQ(0x100000u | (static_cast<unsigned>(y) << 8) | 1, first) << y;
    }
    // Band size 0 (a window of 3 rows) still draws and ends.
    Frames tiny = Step(54, 10, 3, 0, 0, 3, 10, 10);
    EXPECT_EQ(30, tiny.Count('n', 0, 0, 10, 3));
}

// The venetians of columns at every step and at one, two and three bytes a
// pixel, from the old content and from black (temperature field), in a
// window whose last slat is cut by the window, one whose last slat is cut
// by the image and one of whole slats: every slat shows the rule's columns
// of the new content, the rest of the window what the effect started from,
// and nothing outside the window changes.
TEST(EffectMoves, VenetianColumnsFollowTheSlatRule)
{
    struct Window { int x, w; };
    const int W = 40, H = 5, y = 1, h = 3;
    for (unsigned depth : {24u, 15u, 8u})
        for (bool black : {false, true})
            for (Window win : {Window{3, 29}, Window{5, 35}, Window{0, 40}})
                for (unsigned code : {3u, 4u})
                    for (int s = 1; s <= 8; ++s) {
                        Renderer r;
                        r.display.temperatureField = black;
                        TestImage P(depth, W, H), O(depth, W, H), N(depth, W, H);
                        P.Pattern(1);
                        N.Pattern(2);
                        O.memory = P.memory;
                        r.render.DoEffect(code, static_cast<unsigned>(win.x), y, h, static_cast<unsigned>(win.w),
                                          static_cast<unsigned>(s), 1, &P, &O, &N, nullptr);
                        int wrong = 0;
                        for (int yy = 0; yy < H; ++yy)
                            for (int xx = 0; xx < W; ++xx) {
                                uint32_t want = P.Get(xx, yy);
                                if (yy >= y && yy < y + h && xx >= win.x && xx < win.x + win.w) {
                                    const int x0 = win.x + (xx - win.x) / 8 * 8, o = xx - x0;
                                    int from = -1;  // the new column shown here
                                    if (code == 3 && o >= 8 - s) from = x0 + o - (8 - s);
                                    if (code == 4 && o < s) from = x0 + 8 - s + o;
                                    if (from >= 0 && from < W) want = N.Get(from, yy);
                                    else if (black) want = 0;
                                }
                                wrong += O.Get(xx, yy) != want;
                            }
                        EXPECT_EQ(0, wrong) << "code " << code << " depth " << depth << " black " << black
                                            << " window " << win.x << "+" << win.w << " step " << s;
                    }
}

// The venetians and the splices start from the old content over the whole
// window, so what the work image held before does not show: a window inside
// the frame and windows reaching past its right edge, its bottom edge and
// both, steps before, at and after the advance, and the last step.
TEST(EffectMoves, VenetiansAndSplicesDrawTheWholeWindowWhateverTheWorkImageHeld)
{
    struct Window { int x, y, w, h; };
    const int W = 20, H = 12;
    Renderer r;
    for (unsigned code : {3u, 4u, 5u, 6u, 41u, 42u, 54u, 55u})
        for (Window win : {Window{2, 1, 16, 10}, Window{6, 1, 17, 10}, Window{2, 3, 16, 11}, Window{6, 3, 17, 11}}) {
            const unsigned last = r.render.GetEffectSteps(code, static_cast<unsigned>(win.h), static_cast<unsigned>(win.w));
            const unsigned steps[][2] = {{1, 1}, {3, 1}, {2, 5}, {last, 3}, {last, last}};
            for (const auto& sa : steps) {
                TestImage P(24, W, H), N(24, W, H), kept(24, W, H), other(24, W, H);
                P.Pattern(1);
                N.Pattern(2);
                kept.memory = P.memory;
                other.Pattern(3);
                for (TestImage* O : {&kept, &other})
                    r.render.DoEffect(code, static_cast<unsigned>(win.x), static_cast<unsigned>(win.y),
                                      static_cast<unsigned>(win.h), static_cast<unsigned>(win.w), sa[0], sa[1], &P, O,
                                      &N, nullptr);
                int differ = 0;
                for (int y = win.y; y < win.y + win.h && y < H; ++y)
                    for (int x = win.x; x < win.x + win.w && x < W; ++x) differ += kept.Get(x, y) != other.Get(x, y);
                EXPECT_EQ(0, differ) << "code " << code << " window " << win.x << "," << win.y << " step " << sa[0]
                                     << " advance " << sa[1];
            }
        }
}

// A picture decoded with an alpha channel says 4 bytes a pixel but holds
// 3-byte pixels of depth 24: the effects that write pixels themselves draw it
// as the primitives do, the same as when it says 3.
TEST(EffectPixels, PicturesThatSayFourBytesAPixelAreDrawnAsThreeByteOnes)
{
    Renderer r;
    for (unsigned code : {3u, 4u, 72u})
        for (unsigned step : {2u, 6u}) {
            std::vector<uint8_t> drawn[2];
            for (unsigned says : {3u, 4u}) {
                TestImage P(24, 40, 20), O(24, 40, 20), N(24, 40, 20);
                P.Pattern(1);
                N.Pattern(2);
                O.memory = P.memory;
                for (TestImage* image : {&P, &O, &N}) image->bytesPerPixel = static_cast<uint8_t>(says);
                CEffect::ForgetTwinkleStep();
                CEffect::SeedRandom(5);
                r.render.DoEffect(code, 3, 2, 17, 34, step, 1, &P, &O, &N, nullptr);
                drawn[says - 3] = O.memory;
            }
            EXPECT_TRUE(drawn[0] == drawn[1]) << "code " << code << " step " << step;
        }
}

// Every effect code run by the renderer from its first step to its end (the
// hold codes for as many calls), once in single steps and once in advances
// of three: the same pixels saying 4 bytes a pixel draw the same frame at
// every call as when they say 3, and the run changes the frame.
TEST(EffectPixels, EveryCodeDrawsPicturesThatSayFourBytesAPixelAsThreeByteOnes)
{
    const unsigned W = 40, H = 20, x = 3, y = 2, w = 34, h = 17;
    for (int code = 0; code < CEffect::kEffectCodes; ++code)
        for (unsigned advance : {1u, 3u}) {
            const bool hold = (code >= 64 && code <= 66) || code >= 71;
            std::vector<std::vector<uint8_t>> frames[2];
            for (unsigned says : {3u, 4u}) {
                CRender render(nullptr);
                TestImage shown(24, W, H), work(24, W, H), incoming(24, W, H), layer(24, W, H);
                shown.Pattern(1);
                incoming.Pattern(2);
                layer.Pattern(3);
                work.memory = shown.memory;
                for (TestImage* image : {&shown, &work, &incoming, &layer})
                    image->bytesPerPixel = static_cast<uint8_t>(says);
                CEffect::ForgetTwinkleStep();
                CEffect::SeedRandom(5);
                CWindowState state;
                const unsigned calls = render.GetEffectSteps(static_cast<unsigned>(code), h, w) + 2;
                for (unsigned call = 0; call < calls; ++call) {
                    const int done = render.RenderEffect(
                        x, y, w, h, static_cast<unsigned char>(code), static_cast<int>(120 * advance), &state,
                        hold ? 3 : 2, &shown, &work, &incoming, &layer, hold ? &incoming : nullptr, true);
                    frames[says - 3].push_back(work.memory);
                    if (done && !hold) break;
                }
            }
            ASSERT_EQ(frames[0].size(), frames[1].size()) << "code " << code << " advance " << advance;
            bool changed = false;
            for (size_t call = 0; call < frames[0].size(); ++call) {
                EXPECT_TRUE(frames[0][call] == frames[1][call])
                    << "code " << code << " advance " << advance << " call " << call;
                changed = changed || frames[0][call] != frames[0][0];
            }
            TestImage start(24, W, H);
            start.Pattern(1);
            EXPECT_TRUE(changed || frames[0][0] != start.memory) << "code " << code << " advance " << advance;
        }
}

TEST(EffectPatterns, CoalesceKaleidoscopesTwinkleAndMarquee)
{
    Renderer r;
    Frames c(16, 16);
    for (unsigned s = 1; s <= 8; ++s) {
        r.render.DoEffect(2, 0, 0, 16, 16, s, 1, &c.P, &c.O, &c.N, nullptr);
        if (s == 1) {
            for (int cy = 0; cy < 16; cy += 8)
                for (int cx = 0; cx < 16; cx += 8)
                    for (int row = 0; row < 8; ++row) EXPECT_EQ(1, c.Count('n', cx, cy + row, 8, 1));
        }
        c.P.memory = c.O.memory;
    }
    EXPECT_EQ(256, c.Count('n', 0, 0, 16, 16));
    Frames diag = Step(49, 16, 8, 0, 0, 8, 16, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(x % 8 == y % 8 ? 'n' : 'o', diag.At(x, y));
    for (unsigned s : {15u, 16u}) EXPECT_EQ(32 * 32, Step(45, 32, 32, 0, 0, 32, 32, s).Count('n', 0, 0, 32, 32));
    Frames small = Step(46, 16, 16, 0, 0, 16, 16, 8);
    EXPECT_EQ(256, small.Count('o', 0, 0, 16, 16));  // pattern 8 is empty

    // Twinkle: one pixel in eight of each tile stays black; the same step
    // twice draws once; a new step draws new patterns.
    CEffect::ForgetTwinkleStep();
    CEffect::SeedRandom(7);
    Frames tw(40, 20);
    r.render.DoEffect(72, 2, 1, 18, 35, 1, 1, &tw.P, &tw.O, &tw.N, nullptr);
    EXPECT_EQ(35 * 18 / 8, tw.Count('.', 2, 1, 32, 18) * 35 / 32 / 1);
    EXPECT_EQ(0, tw.Count('?', 0, 0, 40, 20));
    EXPECT_EQ(40 * 20 - 35 * 18, tw.Count('o', 0, 0, 40, 20));
    const std::vector<std::string> first = tw.Rows();
    tw.O.memory = tw.P.memory;
    r.render.DoEffect(72, 2, 1, 18, 35, 1, 1, &tw.P, &tw.O, &tw.N, nullptr);
    EXPECT_EQ(40 * 20, tw.Count('o', 0, 0, 40, 20));
    r.render.DoEffect(72, 2, 1, 18, 35, 2, 1, &tw.P, &tw.O, &tw.N, nullptr);
    EXPECT_NE(first, tw.Rows());

    // Marquee on a 32 x 16 window at step 1.
    Frames m = Step(76, 32, 16, 0, 0, 16, 32, 1);
    std::set<int> top, right, bottom, left;
    for (int x = 0; x < 32; ++x) {
        if (m.At(x, 0) == '#') top.insert(x);
        if (m.At(x, 15) == '#') bottom.insert(x);
    }
    for (int y = 1; y < 15; ++y) {
        if (m.At(31, y) == '#') right.insert(y);
        if (m.At(0, y) == '#') left.insert(y);
    }
    EXPECT_EQ((std::set<int>{1, 5, 9, 13, 17, 21, 25, 29}), top);
    EXPECT_EQ((std::set<int>{2, 6, 10, 14}), right);
    EXPECT_EQ((std::set<int>{7, 11, 15, 19, 23, 27, 31}), bottom);
    EXPECT_EQ((std::set<int>{6, 10, 14}), left);
    EXPECT_EQ(30 * 14, m.Count('n', 1, 1, 30, 14));
    EXPECT_EQ(32 * 2 + 14 * 2, m.Count('.', 0, 0, 32, 16) + m.Count('#', 0, 0, 32, 16));
}

TEST(EffectShapes, RadarPageTurnZoomDiamondWaveSlot)
{
    // Radar step 5: exactly the lower-right block; step 24 only the copy of P.
    Frames r5 = Step(44, 64, 32, 0, 0, 32, 64, 5);
    EXPECT_EQ(32 * 16, r5.Count('n', 32, 16, 32, 16));
    EXPECT_EQ(64 * 32 - 32 * 16, r5.Count('o', 0, 0, 64, 32));
    EXPECT_EQ(64 * 32, Step(44, 64, 32, 0, 0, 32, 64, 24).Count('o', 0, 0, 64, 32));
    // Radar is the same picture moved with the window.
    for (unsigned s = 0; s < 24; ++s) {
        Frames a = Step(44, 96, 40, 0, 4, 32, 64, s), b = Step(44, 96, 40, 16, 4, 32, 64, s);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(a.At(x, y), b.At(x + 16, y)) << s << " " << x << "," << y;
    }
    // Page turn top left, step 1 and step 6.
    Frames p1 = Step(39, 64, 32, 0, 0, 32, 64, 1);
    for (int i = 0; i < 8; ++i)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(x >= 7 - i ? '#' : 'n', p1.At(x, i)) << x << "," << i;
    EXPECT_EQ(64 * 32 - 64, p1.Count('o', 0, 0, 64, 32));
    Frames p6 = Step(39, 64, 32, 0, 0, 32, 64, 6);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(i + 1, p6.Count('#', 0, i, 64, 1));
        EXPECT_EQ('#', p6.At(47, i));
    }
    // Top right on a window at row 16 stays inside the window.
    Frames tr = Step(40, 64, 48, 0, 16, 32, 64, 2);
    EXPECT_EQ(64 * 16, tr.Count('o', 0, 0, 64, 16));
    // A tall narrow window: the page-turn block is cut at the window.
    Frames narrow = Step(39, 20, 40, 4, 0, 40, 8, 2);
    EXPECT_EQ(20 * 40 - 8 * 16, narrow.Count('o', 0, 0, 20, 40) - 0);
    // Zoom centre out at its last step places the corners in place.
    EXPECT_EQ(64 * 32, Step(32, 64, 32, 0, 0, 32, 64, 8).Count('n', 0, 0, 64, 32));
    // Diamonds.
    const unsigned M = (32 + 64) / 2;
    EXPECT_EQ(64 * 32, Step(50, 64, 32, 0, 0, 32, 64, M - 1, 4).Count('n', 0, 0, 64, 32));
    Frames d1 = Step(50, 64, 32, 0, 0, 32, 64, M - 1, 1);
    EXPECT_EQ(64 * 32, d1.Count('n', 0, 0, 64, 32));
    Frames d3 = Step(50, 40, 20, 0, 0, 20, 40, 3, 1);
    EXPECT_EQ(2 * (8 + 6 + 4 + 2), d3.Count('n', 0, 0, 40, 20));
    EXPECT_EQ(2, d3.Count('n', 19, 6, 2, 1));
    EXPECT_EQ(2, d3.Count('n', 19, 13, 2, 1));
    EXPECT_EQ(64 * 32, Step(51, 64, 32, 0, 0, 32, 64, M, 1).Count('n', 0, 0, 64, 32));
    // Wave on a 10 x 8 window at step 3.
    Frames wave = Step(70, 10, 8, 0, 0, 8, 10, 3);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 8; ++y) {
            const int rows = x < 3 ? 3 - x : 0;
            const char want = y >= 8 - rows ? '?' : 'o';
            EXPECT_EQ(want, wave.At(x, y)) << x << "," << y;
            if (want == '?') {
                EXPECT_EQ(0x200000u | static_cast<unsigned>((y - (8 - rows)) << 8) | static_cast<unsigned>(x), wave.O.Get(x, y));
            }
        }
    EXPECT_EQ(80, Step(70, 10, 8, 0, 0, 8, 10, 18).Count('n', 0, 0, 10, 8));
    // Slot machine: nothing without a spare image; three reels of 16.
    EXPECT_EQ(48 * 16, Step(43, 48, 16, 0, 0, 16, 48, 1, 1, false).Count('o', 0, 0, 48, 16));
    EXPECT_EQ(48 * 16, Step(43, 48, 16, 0, 0, 16, 48, 16, 1).Count('n', 0, 0, 48, 16));
    Frames slot = Step(43, 52, 16, 0, 0, 16, 52, 6, 1);  // reel 1 stopped (v >= 6), 2 and 3 spinning
    EXPECT_EQ(16 * 16, slot.Count('n', 0, 0, 16, 16));
    EXPECT_EQ(4 * 16, slot.Count('o', 16, 0, 4, 16));  // the leftover columns
    Frames tiny = Step(43, 8, 4, 0, 0, 4, 8, 1, 1);      // fewer rows than a reel unit
    EXPECT_EQ(8 * 4, tiny.Count('o', 0, 0, 8, 4) + tiny.Count('n', 0, 0, 8, 4) + tiny.Count('?', 0, 0, 8, 4) + tiny.Count('.', 0, 0, 8, 4));
}

TEST(EffectBlends, FadeGradientAndRotation)
{
    // Fade on 24 bits: odd steps show P, step 2 moves by (n - p) / 62.
    Renderer r;
    {
        TestImage P(24, 2, 1), O(24, 2, 1), N(24, 2, 1);
        P.Put(0, 0, 0x000000);
        N.Put(0, 0, 0xFF7C10);
        r.render.DoEffect(53, 0, 0, 1, 1, 3, 1, &P, &O, &N, nullptr);
        EXPECT_EQ(P.memory, O.memory);
        r.render.DoEffect(53, 0, 0, 1, 1, 2, 1, &P, &O, &N, nullptr);
        EXPECT_EQ((0xFFu / 62) << 16 | (0x7Cu / 62) << 8 | (0x10 / 62), O.Get(0, 0));
        r.render.DoEffect(53, 0, 0, 1, 1, 128, 1, &P, &O, &N, nullptr);
        EXPECT_EQ(N.memory, O.memory);
    }
    {
        TestImage P(6, 3, 1), O(6, 3, 1), N(6, 3, 1);
        P.Put(0, 0, 5);
        N.Put(0, 0, 0x3F);
        P.Put(1, 0, 0xC1);  // high bits are not part of the intensity
        N.Put(1, 0, 0x02);
        r.render.DoEffect(53, 0, 0, 1, 1, 26, 1, &P, &O, &N, nullptr);
        EXPECT_EQ(0x3Fu, O.Get(0, 0));
        EXPECT_EQ(0x02u, O.Get(1, 0));
    }
    {
        TestImage P(1, 2, 1), O(1, 2, 1), N(1, 2, 1, 5);
        r.render.DoEffect(53, 0, 0, 1, 1, 2, 1, &P, &O, &N, nullptr);
        EXPECT_EQ(5u, O.Get(0, 0));  // Change: the window only
        EXPECT_EQ(0u, O.Get(1, 0));
    }
    // Gradient down at step 4 changes only the top four rows of the window.
    Frames g = Step(67, 12, 20, 2, 3, 10, 8, 4);
    EXPECT_EQ(12 * 20 - 8 * 4, g.Count('o', 0, 0, 12, 20));
    EXPECT_EQ(8 * 4, g.Count('?', 2, 3, 8, 4));
    // Rotations: the last step shows the new content unrotated.
    for (unsigned code : {56u, 58u, 60u})
        EXPECT_EQ(20 * 10, Step(code, 20, 10, 0, 0, 10, 20, code == 56 ? 36 : 18).Count('n', 0, 0, 20, 10)) << code;
    // RotateRightCCW at step 1 turns the new content by 5 degrees about the
    // window's lower-right corner; elsewhere the previous picture stays.
    Frames rot = Step(60, 40, 20, 0, 0, 20, 40, 1);
    EXPECT_GT(rot.Count('?', 0, 0, 40, 20), 500);
    EXPECT_GT(rot.Count('o', 0, 0, 40, 20), 10);
    EXPECT_EQ(0, rot.Count('.', 0, 0, 40, 20));
    // A window reaching past the frame reads and writes nothing outside.
    for (unsigned code : {52u, 56u, 57u, 58u, 59u, 60u, 61u, 67u, 68u, 69u, 44u, 37u, 45u, 72u, 76u, 43u})
        Step(code, 20, 10, 12, 4, 30, 40, 3);
}

// The 24-bit fade against the blend rule itself, byte by byte: every
// difference n - p from -255 to 255 (a frame long enough for the blocks the
// fade takes at once, and a few bytes past them), at every step and with
// multipliers giving every remainder m % q, and large ones.
TEST(EffectBlends, FadeFollowsTheBlendRuleForEveryDifference)
{
    Renderer r;
    TestImage P(24, 515, 1), O(24, 515, 1), N(24, 515, 1);
    const size_t bytes = P.memory.size();
    for (size_t k = 0; k < bytes; ++k) {
        const int d = static_cast<int>(k % 511) - 255;
        const int lo = d < 0 ? -d : 0, span = 256 - (d < 0 ? -d : d);
        const int p = lo + static_cast<int>(k * 37 % static_cast<size_t>(span));
        P.memory[k] = static_cast<uint8_t>(p);
        N.memory[k] = static_cast<uint8_t>(p + d);
    }
    std::vector<unsigned> multipliers;
    for (unsigned m = 0; m <= 64; ++m) multipliers.push_back(m);
    for (unsigned m : {100u, 127u, 255u, 256u, 1000u, 4097u, 65535u, 0x10003u}) multipliers.push_back(m);
    int wrong = 0;
    for (unsigned s = 0; s <= 128; s += 2)
        for (unsigned m : multipliers) {
            r.render.DoEffect(53, 0, 0, 1, 1, s, m, &P, &O, &N, nullptr);
            const int q = (127 - static_cast<int>(s)) / 2;
            for (size_t k = 0; k < bytes; ++k) {
                const int p = P.memory[k], n = N.memory[k];
                const uint8_t want = q <= 0 ? static_cast<uint8_t>(n)
                                            : static_cast<uint8_t>(p + ((n - p) * static_cast<int>(m & 0xFFFF)) / q);
                if (O.memory[k] != want && wrong++ < 5)
                    ADD_FAILURE() << "step " << s << " advance " << m << " byte " << k << ": " << p << " -> " << n
                                  << " gave " << int(O.memory[k]) << ", not " << int(want);
            }
        }
    EXPECT_EQ(0, wrong);
}

TEST(EffectStepping, SpeedsWaitsAndCompletion)
{
    EXPECT_EQ(15, CRender::GetLCD(120, 45));
    EXPECT_EQ(1, CRender::GetLCD(120, 0));
    EXPECT_EQ(120, CRender::GetLCD(120, 240));
    Renderer r;
    // Speed 120 and 8 steps: 8 advances and the completing call.
    {
        Frames f(16, 8);
        CWindowState st;
        int calls = 0;
        while (r.render.RenderEffect(0, 0, 16, 8, 3, 120, &st, 2, &f.P, &f.O, &f.N, &f.T, nullptr, true) == 0) ++calls;
        EXPECT_EQ(8, calls);
        EXPECT_EQ(128, f.Count('n', 0, 0, 16, 8));
        EXPECT_EQ(f.P.memory, f.O.memory);
    }
    // Speed 0 never advances.
    {
        Frames f(16, 8);
        CWindowState st;
        for (int i = 0; i < 50; ++i) EXPECT_EQ(0, r.render.RenderEffect(0, 0, 16, 8, 7, 0, &st, 2, &f.P, &f.O, &f.N, &f.T, nullptr, true));
        EXPECT_EQ(0u, st.progress);
        EXPECT_EQ(1, r.render.RenderEffect(0, 0, 16, 8, 7, 0, &st, 3, &f.P, &f.O, &f.N, &f.T, nullptr, true));
    }
    // Speed 45: advances of 3 every 8 steps; in the hold phase one every 3 calls.
    {
        Frames f(64, 8);
        CWindowState st;
        std::vector<unsigned> progress;
        for (int i = 0; i < 17; ++i) {
            r.render.RenderEffect(0, 0, 64, 8, 7, 45, &st, 2, &f.P, &f.O, &f.N, &f.T, nullptr, true);
            progress.push_back(st.progress);
        }
        EXPECT_EQ((std::vector<unsigned>{3, 3, 3, 3, 3, 3, 3, 3, 6, 6, 6, 6, 6, 6, 6, 6, 9}), progress);
        CWindowState hold;
        progress.clear();
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(1, r.render.RenderEffect(0, 0, 64, 8, 72, 45, &hold, 3, &f.P, &f.O, &f.N, &f.T, nullptr, true));
            progress.push_back(hold.progress);
        }
        EXPECT_EQ((std::vector<unsigned>{1, 1, 1, 2, 2, 2, 3}), progress);
    }
    // Missing images: nothing is done.
    {
        Frames f(4, 4);
        CWindowState st;
        EXPECT_EQ(0, r.render.RenderEffect(0, 0, 4, 4, 7, 120, &st, 2, &f.P, nullptr, &f.N, &f.T, nullptr, true));
        EXPECT_EQ(0u, st.progress);
    }
    // While the frame runs its own effect, the last step is not redrawn.
    {
        Frames f(8, 1);
        CWindowState st;
        r.display.frameEffectActive = 1;
        while (r.render.RenderEffect(0, 0, 8, 1, 7, 120, &st, 2, &f.P, &f.O, &f.N, &f.T, nullptr, false) == 0) {
        }
        r.display.frameEffectActive = 0;
        EXPECT_EQ(8, f.Count('n', 0, 0, 8, 1));
        // The shown image took the work image before each advance only.
        int shownNew = 0;
        for (int x = 0; x < 8; ++x) shownNew += (f.P.Get(x, 0) >> 20) == 2;
        EXPECT_EQ(7, shownNew);
    }
}

TEST(EffectStepping, RandomCodesAndSlowWaits)
{
    Renderer r;
    CEffect::SeedRandom(1);
    for (int i = 0; i < 300; ++i) {
        Frames f(8, 8);
        CWindowState st;
        r.render.RenderEffect(0, 0, 8, 8, 62, 120, &st, 2, &f.P, &f.O, &f.N, &f.T, nullptr, true);
        ASSERT_NE(62, st.randomEffect);
        ASSERT_LT(st.randomEffect, 69);
        CWindowState h;
        r.render.RenderEffect(0, 0, 8, 8, 81, 120, &h, 3, &f.P, &f.O, &f.N, &f.T, nullptr, true);
        ASSERT_GE(h.randomEffect, 71);
        ASSERT_LE(h.randomEffect, 79);
        CWindowState e;
        r.render.RenderEffect(0, 0, 8, 8, 81, 120, &e, 4, &f.P, &f.O, &f.N, &f.T, nullptr, true);
        ASSERT_EQ(81, e.randomEffect);
    }
    // Slow waits by t: speeds giving t = 6 and t = 7 at 120 steps a second.
    // t = 6 needs 7 display steps a second.
    const struct { unsigned rate; int speed; unsigned wait; } cases[] = {{7, 1, 29}, {120, 15, 23}, {120, 120, 3}, {120, 60, 5}, {120, 1, 29}};
    for (const auto& c : cases) {
        r.display.stepRate = static_cast<uint8_t>(c.rate);
        for (int seed = 0; seed < 200; ++seed) {
            CEffect::SeedRandom(static_cast<unsigned>(seed));
            Frames f(8, 8);
            CWindowState st;
            r.render.RenderEffect(0, 0, 8, 8, 62, c.speed, &st, 2, &f.P, &f.O, &f.N, &f.T, nullptr, true);
            if (!CEffect::IsSlowEffect(st.randomEffect)) continue;
            EXPECT_EQ(c.wait, st.randomWait) << c.speed;
            EXPECT_EQ(c.wait, st.wait);
            // The drawn effect's own steps are run, not one step of code 62.
            EXPECT_EQ(r.render.GetEffectSteps(st.randomEffect, 8, 8) - 1, st.end);
            break;
        }
    }
}

TEST(EffectStepping, TravelOfPicturesAndText)
{
    Renderer r;
    // Entry and exit phases: travel codes are done at once.
    for (unsigned char code : {64, 65, 66}) {
        Frames f(8, 8);
        CWindowState st;
        EXPECT_EQ(1, r.render.RenderEffect(0, 0, 8, 8, code, 120, &st, 2, &f.P, &f.O, &f.N, &f.T, nullptr, true));
        EXPECT_EQ(1, r.render.RenderEffect(0, 0, 8, 8, code, 120, &st, 4, &f.P, &f.O, &f.N, &f.T, nullptr, true));
    }
    // A 32-wide picture in a 64-wide window.
    auto travelled = [&](unsigned short d) {
        Frames f(64, 4);
        TestImage picture(24, 32, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 32; ++x) picture.Put(x, y, 0x300000u | static_cast<unsigned>(x));
        TestImage layer(24, 64, 4);
        r.render.PatBltIt(&layer, 0, 0, 64, 4, 0x0FFFFFFF);
        r.render.Travel(64, 0, 0, 64, 4, d, 1, &f.O, &picture, &f.P, &layer, 0);
        std::vector<uint32_t> row;
        for (int x = 0; x < 64; ++x) row.push_back(f.O.Get(x, 2));
        return row;
    };
    const std::vector<uint32_t> d10 = travelled(10);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(x < 54 ? 0x100200u | static_cast<unsigned>(x + 10) : 0x300000u | static_cast<unsigned>(x - 54), d10[static_cast<size_t>(x)]) << x;
    const std::vector<uint32_t> d80 = travelled(80);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(x < 16 ? 0x300000u | static_cast<unsigned>(x + 16) : 0u, d80[static_cast<size_t>(x)]) << x;

    // Travelling text: a window 64 wide with text 100 pixels wide ends at 164.
    CKelvaroFont font;
    std::vector<unsigned char> file(432, 0);
    file[160] = 8;
    file[162] = 1;
    file[176 + 'A'] = 9;  // 9 + 1 = 10 pixels a character
    for (int i = 0; i < 9; ++i) file.push_back(0xFF);
    unsigned char* data = new unsigned char[file.size()];
    std::copy(file.begin(), file.end(), data);
    font.LoadFontImage(data, file.size(), "T");
    CWindow window;
    window.width = 64;
    window.height = 16;
    window.entryEffect = 64;
    CLine line;
    line.y = 12;
    CTextFormat format;
    format.textColor = 0x0FFFFFE7;
    CWindowState st;
    r.render.RenderTravelText("AAAAAAAAAA", 10, &line, &window, &format, nullptr, 0, 0, &st, &font);
    EXPECT_EQ(164u, st.end);
    EXPECT_EQ(8, line.height);
    // Drawing reveals one column a move at the window's right edge.
    TestImage layer(24, 64, 16);
    st.moves = 2;
    r.render.RenderTravelText("AAAAAAAAAA", 10, &line, &window, &format, &layer, 0, 0, &st, &font);
    EXPECT_EQ(0xFFFFFFu, layer.Get(63, 4));
    EXPECT_EQ(0u, layer.Get(62, 4));
    EXPECT_EQ(10u, st.runStart);
    st.runStart = 0;
    st.moves = 10;  // past the character and its gap: the next one starts
    r.render.RenderTravelText("AAAAAAAAAA", 10, &line, &window, &format, &layer, 0, 0, &st, &font);
    EXPECT_EQ(1u, st.characterIndex);
    EXPECT_EQ(0, st.moves);

    // Code 66 clears exactly its own rectangle of the layer on the first step.
    window.entryEffect = 66;
    window.x = 5;
    window.y = 2;
    window.width = 10;
    window.height = 6;
    TestImage l66(24, 20, 10, 0x77);
    CWindowState s66;
    r.render.RenderTravelText("A", 1, &line, &window, &format, &l66, 0, 0, &s66, &font);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 2 && y < 8;
            EXPECT_EQ(inside ? 0x000421u : 0x777777u, l66.Get(x, y)) << x << "," << y;
        }
    // Travel without a picture and without text ends at once; with text it
    // runs to the measured end.
    {
        Frames f(64, 16);
        TestImage layerImage(24, 64, 16);
        CWindowState t;
        t.end = 3;
        int calls = 0;
        while (r.render.RenderEffect(0, 0, 64, 16, 64, 120, &t, 3, &f.P, &f.O, &f.N, &layerImage, nullptr, true) == 0) ++calls;
        EXPECT_EQ(3, calls);
        EXPECT_EQ(3u, t.distance);
        EXPECT_EQ(3, t.moves);
    }
}

}  // namespace

#!/usr/bin/env python3
"""Content of the playback tests, for a sign of HEIGHT x WIDTH pixels, with
Python's standard library only (and gen_media.py's writers):

    gen_playback.py OUTDIR HEIGHT WIDTH

OUTDIR/ORVANTIS/ gets
  A.PNG       a picture of the whole sign (colour gradients);
  AD4711.PNG  a 16 x 16 picture the page shows in its zone (media id 4711);
  PAGE.KWIM   a Kwim page: a style by class, text, a time field (%H:%M),
              the zone with AD4711.PNG and a picture that is not on the card
              (GONE.PNG);
  CLIP.AVI    a video of 5 frames of 40 ms (a bar moving right);
  RUNS10.AVI, RUNS20.AVI, RUNS100.AVI
              videos of 40 frames of 100 ms, 200 ms and 1 s: four runs of
              ten frames, red, green, blue and white;
  TEXT.KWIM   a page of 128 x 64 pixels (whatever the sign): text on a
              coloured background;
  SMALL.PNG   a 64 x 32 picture (whatever the sign);
  B.PNG, P.PNG    two more pictures of the whole sign (stripes, checks);
  RGBA.PNG    a picture of the whole sign with an alpha channel, opaque;
  HALF.PNG    a picture of half the sign's width with an alpha channel whose
              right half is transparent (alpha 0 over bright red), one
              column of alpha 1;
  ALPHA.KWIM  a page with a background colour showing HALF.PNG at (0, 0);
  LINKED.KWIM a page with a red box on its left half and a link to SIDE.KWIM,
              a page of one blue box on the right half;
  ORPHAN.KWIM the same red box and a link to CHILD.KWIM, not on the card;
and OUTDIR/FACE0/INTENSITY.BIN the intensity calibration of face 0 (one
byte per pixel and colour, the sign's frame size: a ramp).  OUTDIR/EXPECT/
gets what the sign shows for some of them, worked out here from the
pictures and pages: NAME.BGR, rows of blue, green, red pixels."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_media  # noqa: E402


def gradient(width, height):
    return [[((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), 96) for x in range(width)]
            for y in range(height)]


def logo():
    return [[(255, 255, 0) if x == y or x == 15 - y else (200, 0, 0) for x in range(16)] for y in range(16)]


def bar_frames(width, height, count):
    frames = []
    for i in range(count):
        left = (i * width) // count
        frames.append([[(255, 255, 255) if left <= x < left + width // 8 else (0, 0, 128) for x in range(width)]
                       for _ in range(height)])
    return frames


PAGE = """<?xml version="1.0" encoding="UTF-8"?>
<kwim id="page" width="%(width)d" height="%(height)d" background-color="#000060">
  <style id="div.title" color="Yellow" horz-align="center"/>
  <zone id="z1" left="0" top="0" width="16" height="16"><img src="AD4711.PNG"/></zone>
  <div class="title" left="16" top="0" width="%(textw)d" height="8">Hello</div>
  <div datasrc="sys_clock" format-picstring="%%H:%%M" left="16" top="8" width="%(textw)d" height="8">T</div>
  <img src="GONE.PNG" left="%(gonex)d" top="0" width="8" height="8"/>
</kwim>
"""


RUN_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]

TEXT_PAGE = """<?xml version="1.0" encoding="UTF-8"?>
<kwim id="text" width="128" height="64" background-color="#206020">
  <style id="div.big" color="Yellow" horz-align="center"/>
  <div class="big" left="0" top="0" width="128" height="64">Text on the page, left over?</div>
</kwim>
"""


def runs(width, height):
    """40 frames: four runs of ten frames of one colour each."""
    return [[[RUN_COLOURS[i // 10]] * width for _ in range(height)] for i in range(40)]


def stripes(width, height):
    return [[(0, 200, 40) if (x // 4) % 2 else (240, 240, 0) for x in range(width)] for y in range(height)]


def checks(width, height):
    return [[(255, 0, 255) if (x // 4 + y // 4) % 2 else (0, 64, 255) for x in range(width)] for y in range(height)]


BACKGROUND = (0x20, 0x40, 0x60)
RED, BLUE = (255, 0, 0), (0, 0, 255)

ALPHA_PAGE = """<kwim width="%(width)d" height="%(height)d" background-color="#204060">
  <img src="HALF.PNG" left="0" top="0"/>
</kwim>
"""

LINKING_PAGE = """<kwim width="%(width)d" height="%(height)d" background-color="#000000">
  <div left="0" top="0" width="%(half)d" height="%(height)d" background-color="#FF0000"></div>
  <link src="%(child)s"/>
</kwim>
"""

SIDE_PAGE = """<kwim left="%(half)d" top="0" width="%(half)d" height="%(height)d" background-color="#0000FF"></kwim>
"""


def half_transparent(width, height):
    """RGBA rows: the left half opaque colours (column half-1 alpha 1), the
    right half alpha 0 over bright red."""
    half = width // 2
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if x < half - 1:
                row.append(((x * 16) & 0xFF, 128, (y * 16) & 0xFF, 255))
            elif x == half - 1:
                row.append((10, 250, 10, 1))
            else:
                row.append((255, 0, 0, 0))
        rows.append(row)
    return rows


def bgr(rows):
    return b"".join(bytes((p[2], p[1], p[0])) for row in rows for p in row)


def main():
    out, height, width = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    content = os.path.join(out, "ORVANTIS")
    face = os.path.join(out, "FACE0")
    os.makedirs(content, exist_ok=True)
    os.makedirs(face, exist_ok=True)

    def put(name, data):
        with open(os.path.join(content, name), "wb") as f:
            f.write(data)

    put("A.PNG", gen_media.png(gradient(width, height), 8, 2))
    put("AD4711.PNG", gen_media.png(logo(), 8, 2))
    put("PAGE.KWIM", (PAGE % {"width": width, "height": height, "textw": width - 24, "gonex": width - 8}).encode())
    frames = bar_frames(width, height, 5)
    movi = [gen_media.riff_chunk(b"00db", gen_media.frame_bytes(f)) for f in bar_frames(width, height, 5)]
    put("CLIP.AVI", gen_media.video(width, height, 5, 0, us=40000, movi=movi)[0])
    movi = [gen_media.riff_chunk(b"00db", gen_media.frame_bytes(f)) for f in runs(width, height)]
    for name, us in (("RUNS10.AVI", 100000), ("RUNS20.AVI", 200000), ("RUNS100.AVI", 1000000)):
        put(name, gen_media.video(width, height, 40, 0, us=us, movi=movi)[0])
    put("TEXT.KWIM", TEXT_PAGE.encode())
    put("SMALL.PNG", gen_media.png([[(x * 4, y * 8, 200) for x in range(64)] for y in range(32)], 8, 2))
    half = width // 2
    put("B.PNG", gen_media.png(stripes(width, height), 8, 2))
    put("P.PNG", gen_media.png(checks(width, height), 8, 2))
    opaque = [[p + (255,) for p in row] for row in gradient(width, height)]
    put("RGBA.PNG", gen_media.png(opaque, 8, 6))
    put("HALF.PNG", gen_media.png(half_transparent(half, height), 8, 6))
    put("ALPHA.KWIM", (ALPHA_PAGE % {"width": width, "height": height}).encode())
    put("LINKED.KWIM", (LINKING_PAGE % {"width": width, "height": height, "half": half, "child": "SIDE.KWIM"}).encode())
    put("ORPHAN.KWIM", (LINKING_PAGE % {"width": width, "height": height, "half": half, "child": "CHILD.KWIM"}).encode())
    put("SIDE.KWIM", (SIDE_PAGE % {"height": height, "half": half}).encode())

    # What the sign shows.
    expect = os.path.join(out, "EXPECT")
    os.makedirs(expect, exist_ok=True)

    def shows(name, rows):
        with open(os.path.join(expect, name + ".BGR"), "wb") as f:
            f.write(bgr(rows))

    shows("A", gradient(width, height))
    shows("B", stripes(width, height))
    shows("P", checks(width, height))
    shows("RGBA", gradient(width, height))
    # The picture's opaque pixels (alpha 1 too) over the page's background.
    picture = half_transparent(half, height)
    shows("ALPHA", [[picture[y][x][:3] if x < half and picture[y][x][3] else BACKGROUND for x in range(width)]
                    for y in range(height)])
    shows("LINKED", [[RED if x < half else BLUE for x in range(width)] for y in range(height)])
    shows("ORPHAN", [[RED if x < half else (0, 0, 0) for x in range(width)] for y in range(height)])
    with open(os.path.join(face, "INTENSITY.BIN"), "wb") as f:
        f.write(bytes((i * 7) & 0xFF for i in range(height * width * 3)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What a sign picture ("sign.png" of a board folder) shows, judged with PIL
against the content of gen_playback.py:

    check_sign.py SIGN.PNG CONTENT_DIR WHAT

WHAT is one of
  calibration  the bytes of FACE0/INTENSITY.BIN (blue, green, red a pixel);
  boot         a boot page: white text on black;
  picture      ORVANTIS/A.PNG;
  page         ORVANTIS/PAGE.KWIM: the zone's picture AD4711.PNG at the top
               left, the page's background, yellow text in the title's
               window, the black placeholder of the missing picture;
  video        one of the frames of ORVANTIS/CLIP.AVI.
Prints "ok" and exits 0, or prints what differs and exits 1."""
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "display"))
import gen_playback  # noqa: E402


def pixels(path):
    im = Image.open(path).convert("RGB")
    return im.size, im.tobytes()


def rows_bytes(rows):
    return b"".join(bytes(p) for row in rows for p in row)


def main():
    sign, content, what = sys.argv[1:4]
    (width, height), shown = pixels(sign)
    at = lambda x, y: tuple(shown[3 * (y * width + x):3 * (y * width + x) + 3])  # noqa: E731
    problems = []
    if what == "calibration":
        cal = open(os.path.join(content, "FACE0", "INTENSITY.BIN"), "rb").read()
        expect = b"".join(bytes((cal[i + 2], cal[i + 1], cal[i])) for i in range(0, len(cal), 3))
        if shown != expect:
            problems.append("not the intensity file")
    elif what == "boot":
        colours = {tuple(shown[i:i + 3]) for i in range(0, len(shown), 3)}
        if not colours <= {(0, 0, 0), (255, 255, 255)} or (255, 255, 255) not in colours:
            problems.append("colours %s" % sorted(colours)[:5])
    elif what == "picture":
        if pixels(os.path.join(content, "ORVANTIS", "A.PNG"))[1] != shown:
            problems.append("not A.PNG")
    elif what == "page":
        (lw, lh), logo = pixels(os.path.join(content, "ORVANTIS", "AD4711.PNG"))
        for y in range(lh):
            if shown[3 * y * width:3 * (y * width + lw)] != logo[3 * y * lw:3 * (y + 1) * lw]:
                problems.append("zone picture row %d" % y)
        if at(width // 2, height - 1) != (0, 0, 0x60):
            problems.append("background %s" % (at(width // 2, height - 1),))
        if not any(at(x, y) == (255, 255, 0) for x in range(16, width - 8) for y in range(8)):
            problems.append("no yellow title")
        if any(at(x, y) != (0, 0, 0) for x in range(width - 8, width) for y in range(height)):
            problems.append("placeholder not black")
    elif what == "video":
        frames = [rows_bytes(f) for f in gen_playback.bar_frames(width, height, 5)]
        if shown not in frames:
            problems.append("no frame of the video")
    else:
        problems.append("unknown check " + what)
    print("; ".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

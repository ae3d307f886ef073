#!/usr/bin/python3
"""Draws a program's pictures from its table and writes them with an .rc file that names them.

usage: pictures.py TABLE OUTDIR

Each table line: ID KIND WIDTHxHEIGHT DRAWING [ARGUMENTS...]; '#' starts a comment; an argument
in double quotes may hold blanks. Kinds: binres (PNG as "BINRES"), rcdata (PNG as RCDATA),
bitmap (24-bit BMP as BITMAP), icon (an .ico file as RCDATA). Colours are RRGGBB. Writes
OUTDIR/pictures.rc and OUTDIR/pictures.inc, the table as C++ initialisers {id, kind, w, h}.
"""
import math
import shlex
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

KIND_CODES = {"binres": 2, "rcdata": 3, "bitmap": 1, "icon": 4}
FONT_FILES = ["/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
              "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"]
KEY = (255, 0, 255)  # transparent key colour of bitmaps: their bottom-left pixel


def rgb(text):
    v = int(text, 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def font(size):
    for f in FONT_FILES:
        if Path(f).exists():
            return ImageFont.truetype(f, size)
    return ImageFont.load_default()


def centred_text(d, w, h, text, colour, size=None):
    f = font(size or max(8, int(h * 0.55)))
    box = d.textbbox((0, 0), text, font=f)
    tw, th = box[2] - box[0], box[3] - box[1]
    while tw > w - 4 and f.size > 7:
        f = font(f.size - 1)
        box = d.textbbox((0, 0), text, font=f)
        tw, th = box[2] - box[0], box[3] - box[1]
    d.text(((w - tw) / 2 - box[0], (h - th) / 2 - box[1]), text, font=f, fill=colour)


def draw(w, h, drawing, args, mode):
    transparent = (0, 0, 0, 0) if mode == "RGBA" else KEY
    im = Image.new(mode, (w, h), transparent)
    d = ImageDraw.Draw(im)
    a = list(args)
    if drawing == "fill":                       # fill COLOUR
        d.rectangle([0, 0, w - 1, h - 1], fill=rgb(a[0]))
    elif drawing == "gradient":                 # gradient TOP BOTTOM
        t, b = rgb(a[0]), rgb(a[1])
        for y in range(h):
            k = y / max(1, h - 1)
            d.line([0, y, w - 1, y], fill=tuple(int(t[i] + (b[i] - t[i]) * k) for i in range(3)))
    elif drawing == "panel":                    # panel BACK BAND [TEXT]: a background with a title band
        d.rectangle([0, 0, w - 1, h - 1], fill=rgb(a[0]))
        d.rectangle([0, 0, w - 1, min(h, 90) - 1], fill=rgb(a[1]))
    elif drawing == "button":                   # button FACE TEXTCOLOUR [TEXT]: a rounded button
        d.rounded_rectangle([0, 0, w - 1, h - 1], radius=min(w, h) // 3, fill=rgb(a[0]))
        if len(a) > 2:
            centred_text(d, w, h, a[2], rgb(a[1]))
    elif drawing == "label":                    # label COLOUR TEXT [BACK]: text on clear or a colour
        if len(a) > 2:
            d.rectangle([0, 0, w - 1, h - 1], fill=rgb(a[2]))
        centred_text(d, w, h, a[1], rgb(a[0]))
    elif drawing == "glyph":                    # glyph COLOUR NAME: a small symbol
        c, name, m = rgb(a[0]), a[1], max(2, min(w, h) // 5)
        if name == "close":
            d.line([m, m, w - 1 - m, h - 1 - m], fill=c, width=2)
            d.line([m, h - 1 - m, w - 1 - m, m], fill=c, width=2)
        elif name == "minimize":
            d.line([m, h - 1 - m, w - 1 - m, h - 1 - m], fill=c, width=2)
        elif name in ("maximize", "restore"):
            d.rectangle([m, m, w - 1 - m, h - 1 - m], outline=c, width=2)
            if name == "restore":
                d.rectangle([m + 3, m - 2, w - 1 - m + 2, h - 1 - m - 3], outline=c, width=1)
        elif name == "gear":
            d.ellipse([m, m, w - 1 - m, h - 1 - m], outline=c, width=2)
            d.ellipse([w // 2 - 2, h // 2 - 2, w // 2 + 2, h // 2 + 2], fill=c)
        elif name == "help":
            d.ellipse([1, 1, w - 2, h - 2], outline=c, width=2)
            centred_text(d, w, h, "?", c)
        elif name == "globe":
            d.ellipse([1, 1, w - 2, h - 2], outline=c, width=2)
            d.line([w // 2, 2, w // 2, h - 3], fill=c)
            d.line([2, h // 2, w - 3, h // 2], fill=c)
        elif name == "ok":
            d.line([m, h // 2, w // 2 - 1, h - 1 - m, w - 1 - m, m], fill=c, width=3)
        elif name == "bin":
            d.rectangle([m + 2, m + 4, w - 3 - m, h - 1 - m], outline=c, width=2)
            d.line([m, m + 2, w - 1 - m, m + 2], fill=c, width=2)
        elif name == "arrow":
            d.polygon([(0, h // 4), (w * 2 // 3, h // 4), (w * 2 // 3, 0), (w - 1, h // 2),
                       (w * 2 // 3, h - 1), (w * 2 // 3, h * 3 // 4), (0, h * 3 // 4)], fill=c)
        elif name == "grip":
            for k in range(3):
                o = 4 + k * 5
                d.line([w - 1 - o, h - 2, w - 2, h - 1 - o], fill=c, width=2)
        elif name == "gripleft":
            for k in range(3):
                o = 4 + k * 5
                d.line([o, h - 2, 1, h - 1 - o], fill=c, width=2)
    elif drawing == "disk":                     # disk BODY ACCENT [TEXT]: a drive picture
        body, accent = rgb(a[0]), rgb(a[1])
        d.rounded_rectangle([w // 10, h // 8, w - 1 - w // 10, h - 1 - h // 8], radius=min(w, h) // 8, fill=body)
        d.ellipse([w // 2 - w // 5, h // 2 - w // 5, w // 2 + w // 5, h // 2 + w // 5], outline=accent, width=max(1, w // 30))
        if len(a) > 2:
            centred_text(d, w, h // 4, a[2], accent)
    elif drawing == "rule":                     # rule COLOUR
        d.rectangle([0, 0, w - 1, h - 1], fill=rgb(a[0]))
    elif drawing == "spinner":                  # spinner COLOUR FRAME COUNT: dots on a circle
        c, frame, count = rgb(a[0]), int(a[1]), int(a[2])
        r, cx, cy = min(w, h) / 2 - max(2, min(w, h) / 8), w / 2, h / 2
        dot = max(1.5, min(w, h) / 10)
        for k in range(count):
            ang = 2 * math.pi * k / count - math.pi / 2
            fade = ((k - frame) % count) / count
            col = tuple(int(c[i] + (255 - c[i]) * fade) for i in range(3)) + (255,)
            x, y = cx + r * math.cos(ang), cy + r * math.sin(ang)
            d.ellipse([x - dot, y - dot, x + dot, y + dot], fill=col)
    elif drawing == "bar":                      # bar COLOUR FRAME COUNT: a moving block (busy strip)
        c, frame, count = rgb(a[0]), int(a[1]), int(a[2])
        d.rounded_rectangle([0, 0, w - 1, h - 1], radius=h // 3, outline=c, width=1)
        if count:
            bw = max(4, w // 4)
            x = 2 + (w - 4 - bw) * frame // max(1, count - 1)
            d.rounded_rectangle([x, 2, x + bw, h - 3], radius=max(1, h // 4), fill=c)
    elif drawing == "bay":                      # bay COLOUR NUMBER: a numbered bay plate
        d.rounded_rectangle([0, 0, w - 1, h - 1], radius=w // 5, fill=rgb(a[0]))
        centred_text(d, w, h, a[1], (255, 255, 255))
    elif drawing == "status":                   # status COLOUR MARK (ok, no, size)
        d.ellipse([1, 1, w - 2, h - 2], fill=rgb(a[0]))
        m = w // 4
        if a[1] == "ok":
            d.line([m, h // 2, w // 2 - 2, h - 1 - m, w - 1 - m, m + 2], fill=(255, 255, 255), width=max(2, w // 10))
        elif a[1] == "no":
            d.line([m, m, w - 1 - m, h - 1 - m], fill=(255, 255, 255), width=max(2, w // 10))
            d.line([m, h - 1 - m, w - 1 - m, m], fill=(255, 255, 255), width=max(2, w // 10))
        else:
            d.rectangle([m, h // 2 - 2, w - 1 - m, h // 2 + 2], fill=(255, 255, 255))
    elif drawing == "check":                    # check STATE ENABLED (bitmap, 16 x 16)
        state, enabled = a[0], a[1] == "1"
        edge = (80, 80, 80) if enabled else (170, 170, 170)
        d.rectangle([1, 1, w - 2, h - 2], fill=(255, 255, 255), outline=edge)
        if state == "checked":
            d.line([4, h // 2, w // 2 - 1, h - 5, w - 4, 4], fill=edge, width=2)
        elif state == "third":
            d.rectangle([4, 4, w - 5, h - 5], fill=edge)
    elif drawing == "msgicon":                  # msgicon KIND (information, warning, error, question)
        kind = a[0]
        colour = {"information": (40, 110, 200), "warning": (230, 170, 0),
                  "error": (200, 30, 30), "question": (40, 110, 200)}[kind]
        mark = {"information": "i", "warning": "!", "error": "x", "question": "?"}[kind]
        if kind == "warning":
            d.polygon([(w // 2, 1), (w - 2, h - 2), (1, h - 2)], fill=colour)
        else:
            d.ellipse([1, 1, w - 2, h - 2], fill=colour)
        centred_text(d, w, h, mark, (255, 255, 255))
    else:
        raise SystemExit("pictures: unknown drawing " + drawing)
    return im


def write_ico(im, path):
    sizes = [(16, 16), (32, 32), (48, 48)]
    im.save(path, format="ICO", sizes=sizes)


def main():
    table, outdir = Path(sys.argv[1]), Path(sys.argv[2])
    outdir.mkdir(parents=True, exist_ok=True)
    rc, inc = [], []
    for line in table.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = shlex.split(line)
        pid, kind, size, drawing, args = int(parts[0]), parts[1], parts[2], parts[3], parts[4:]
        w, h = (int(v) for v in size.split("x"))
        if kind in ("binres", "rcdata"):
            name = "p%d.png" % pid
            draw(w, h, drawing, args, "RGBA").save(outdir / name, optimize=True)
            rc.append('%d %s "%s"' % (pid, "BINRES" if kind == "binres" else "RCDATA", name))
        elif kind == "bitmap":
            name = "b%d.bmp" % pid
            draw(w, h, drawing, args, "RGB").save(outdir / name)
            rc.append('%d BITMAP "%s"' % (pid, name))
        elif kind == "icon":
            name = "i%d.ico" % pid
            write_ico(draw(w, h, drawing, args, "RGBA"), outdir / name)
            rc.append('%d RCDATA "%s"' % (pid, name))
        else:
            raise SystemExit("pictures: unknown kind " + kind)
        inc.append("{%d, %d, %d, %d}," % (pid, KIND_CODES[kind], w, h))
    (outdir / "pictures.rc").write_text("\n".join(rc) + "\n")
    (outdir / "pictures.inc").write_text("\n".join(inc) + "\n")


if __name__ == "__main__":
    main()

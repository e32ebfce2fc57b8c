#!/usr/bin/python3
"""Draws the window's splash, loader and no-connection images into this folder.

Run with Debian's Python and python3-pil: /usr/bin/python3 make_images.py
Shapes are drawn four times larger and scaled down for smooth edges.
"""
import math
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ACCENT = (0, 204, 255, 255)      # the loading text colour, #0CF
DEEP = (0, 92, 140, 255)
GREY = (150, 160, 170, 255)
SCALE = 4
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def canvas(size):
    return Image.new("RGBA", (size * SCALE, size * SCALE), (0, 0, 0, 0))


def finish(image, size, name):
    image.resize((size, size), Image.LANCZOS).save(os.path.join(HERE, name), optimize=True)


def wave_points(x0, x1, y, amplitude, cycles, phase=0.0, steps=400):
    points = []
    for i in range(steps + 1):
        t = i / steps
        # An EEG-like trace: an alpha rhythm with a slower wave beneath it.
        v = math.sin(2 * math.pi * cycles * t + phase) + 0.35 * math.sin(2 * math.pi * 1.5 * t)
        envelope = math.sin(math.pi * t) ** 0.8
        points.append((x0 + (x1 - x0) * t, y - amplitude * v * envelope))
    return points


def splash():
    size = 600
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = SCALE
    c = size * s / 2
    r = 210 * s
    d.ellipse((c - r, c - r - 40 * s, c + r, c + r - 40 * s), outline=ACCENT, width=14 * s)
    for k, (amp, col) in enumerate(((70, ACCENT), (45, DEEP))):
        pts = wave_points(c - r + 30 * s, c + r - 30 * s, c - 40 * s + k * 50 * s, amp * s, 4.5 + k, phase=k)
        d.line(pts, fill=col, width=10 * s, joint="curve")
    font = ImageFont.truetype(FONT, 64 * s)
    text = "Kelvora"
    box = d.textbbox((0, 0), text, font=font)
    d.text((c - (box[2] - box[0]) / 2, size * s - 110 * s), text, font=font, fill=DEEP)
    finish(img, size, "splash-x2.png")


def loader():
    size = 64
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = SCALE
    m = 5 * s
    # A ring that fades along its arc: spinning, it reads as motion.
    for i in range(36):
        start = i * 8
        alpha = int(40 + 215 * i / 35)
        d.arc((m, m, size * s - m, size * s - m), start, start + 9, fill=ACCENT[:3] + (alpha,), width=8 * s)
    finish(img, size, "loader.png")


def no_connection():
    size = 200
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = SCALE
    # A cloud from three circles and a base, crossed out.
    for (x, y, r) in ((70, 110, 38), (110, 88, 48), (145, 115, 33)):
        d.ellipse(((x - r) * s, (y - r) * s, (x + r) * s, (y + r) * s), fill=GREY)
    d.rounded_rectangle((32 * s, 110 * s, 178 * s, 148 * s), radius=19 * s, fill=GREY)
    d.line((40 * s, 40 * s, 165 * s, 170 * s), fill=(255, 255, 255, 255), width=22 * s)
    d.line((40 * s, 40 * s, 165 * s, 170 * s), fill=ACCENT, width=10 * s)
    finish(img, size, "no-connection.png")


if __name__ == "__main__":
    splash()
    loader()
    no_connection()

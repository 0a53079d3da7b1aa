#!/usr/bin/python3
"""Renders samples/page.bmp: a few lines of printed text at 150 dpi, pure black
(0) on white, as an uncompressed 24-bit bitmap. Needs Pillow and DejaVu Serif."""
import pathlib

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
DPI = 150
POINTS = 12
LINES = [
    "Brenvik finds the text lines of a page by",
    "counting the black pixels in every row, and",
    "the characters of each line by counting the",
    "black pixels in every column. Each line and",
    "each character becomes a bitmap of its own.",
]

size = round(POINTS * DPI / 72)
font = ImageFont.truetype(FONT, size)
pitch = round(size * 1.5)
margin = size
width = max(round(font.getlength(line)) for line in LINES) + 2 * margin
height = pitch * len(LINES) + margin
page = Image.new("L", (width, height), 255)
draw = ImageDraw.Draw(page)
for i, line in enumerate(LINES):
    draw.text((margin, margin // 2 + i * pitch), line, font=font, fill=0)
# Ink is exactly 0: threshold the antialiased edges.
page = page.point(lambda v: 0 if v < 128 else 255).convert("RGB")
out = pathlib.Path(__file__).with_name("page.bmp")
page.save(out, dpi=(DPI, DPI))
print(f"{out}: {width} x {height}, {out.stat().st_size} bytes")

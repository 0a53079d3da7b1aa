#!/usr/bin/python3
"""Lays a robust cut's figures into its overlay, for doc/robust-figures.png.

kaltrop's overlay in robust mode draws the cleaned, level page, where the
figures are cleared. This draws each figure's region back in from the scan
(turned by the report's angle as the robust mode turned it, dimmed as the
overlay dims the page), framed in green, and scales the picture down.

Usage: doc/robust_figures.py PAGE REPORT OVERLAY OUT [SCALE]
  PAGE: the scan; REPORT: `kaltrop --robust --boxes` of it; OVERLAY:
  `kaltrop --robust --overlay` of it (PNG); OUT: the PNG to write; SCALE:
  the share of the size kept (0.4 by default).
"""
import json
import sys

from PIL import Image, ImageDraw


def main():
    if len(sys.argv) not in (5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    page, report, overlay, out = sys.argv[1:5]
    scale = float(sys.argv[5]) if len(sys.argv) == 6 else 0.4
    cut = json.loads(open(report, encoding="utf-8").read())
    picture = Image.open(overlay).convert("RGB")
    scan = Image.open(page).convert("L")
    if scan.size != picture.size:
        print(f"{page}: {scan.size[0]} x {scan.size[1]}, the overlay {overlay} is "
              f"{picture.size[0]} x {picture.size[1]}", file=sys.stderr)
        return 1
    # The robust mode turns a point by +angle (y down); PIL turns by -angle so.
    level = scan.rotate(-cut["angle"], resample=Image.BILINEAR, center=tuple(cut["centre"]), fillcolor=255)
    level = level.point(lambda v: 128 + v // 2).convert("RGB")
    frame = ImageDraw.Draw(picture)
    for left, top, right, bottom in cut.get("figures", []):
        picture.paste(level.crop((left, top, right, bottom)), (left, top))
        frame.rectangle((left, top, right - 1, bottom - 1), outline=(0, 150, 60), width=4)
    size = (round(picture.size[0] * scale), round(picture.size[1] * scale))
    small = picture.resize(size, Image.LANCZOS).quantize(colors=64, dither=Image.Dither.NONE)
    small.save(out, optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

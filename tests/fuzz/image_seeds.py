#!/usr/bin/python3
"""Writes small pages of every image form into FOLDER/<form>/: the seeds of the
image decoders' fuzz targets. Usage: image_seeds.py FOLDER"""
import io
import os
import sys

import numpy as np
from PIL import Image

folder = sys.argv[1]
random = np.random.default_rng(18)
gray = np.where(random.integers(0, 4, size=(24, 40)) == 0, 0, 255).astype(np.uint8)
rgb = np.stack([gray, gray // 2 + 60, gray], axis=2).astype(np.uint8)
images = {"gray": Image.fromarray(gray, "L"), "rgb": Image.fromarray(rgb, "RGB"),
          "bilevel": Image.fromarray(gray, "L").convert("1"), "palette": Image.fromarray(gray, "L").convert("P"),
          "rgba": Image.fromarray(rgb, "RGB").convert("RGBA"),
          "16-bit": Image.fromarray(gray.astype(np.uint16) * 257, "I;16")}
forms = {
    "png": [(kind, "PNG", {"dpi": (300, 300)}) for kind in images],
    "jpeg": [("gray", "JPEG", {}), ("rgb", "JPEG", {"progressive": True, "dpi": (200, 200)}),
             ("rgb", "JPEG", {"quality": 50})],
    "tiff": [("gray", "TIFF", {"compression": c}) for c in (None, "packbits", "tiff_lzw", "tiff_adobe_deflate")] +
            [("bilevel", "TIFF", {"compression": c}) for c in ("group3", "group4")] +
            [("palette", "TIFF", {}), ("rgb", "TIFF", {"compression": "jpeg"}), ("16-bit", "TIFF", {})],
    "pnm": [(kind, "PPM", {}) for kind in ("gray", "rgb", "bilevel")],
}
for form, seeds in forms.items():
    os.makedirs(os.path.join(folder, form), exist_ok=True)
    for i, (kind, writer, options) in enumerate(seeds):
        out = io.BytesIO()
        images[kind].save(out, format=writer, **options)
        with open(os.path.join(folder, form, f"{i:02d}-{kind}"), "wb") as f:
            f.write(out.getvalue())
# The plain PNM forms, P1 to P3, written here.
plain = {"p1": b"P1 4 2\n0 1 0 1\n1 1 0 0\n", "p2": b"P2 3 2 15\n0 7 15\n15 3 0\n",
         "p3": b"P3 2 1 255\n0 0 255 255 128 0\n"}
for name, data in plain.items():
    with open(os.path.join(folder, "pnm", name), "wb") as f:
        f.write(data)

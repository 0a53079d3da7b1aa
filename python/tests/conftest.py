"""Pages for the module's tests, written here without the library: bitmap
files, text-like pages, and the cuts a page should have, found with numpy."""
import os
import struct

import numpy as np
import pytest


def bmp_bytes(values, top_down=False, bgr=None):
    """A 24-bit bitmap file of the rows `values` (stored order): gray
    triplets, or the height x width x 3 `bgr` bytes when given."""
    height, width = values.shape
    row = (3 * width + 3) // 4 * 4
    pixels = bytearray(row * height)
    triplets = bgr if bgr is not None else np.repeat(values[:, :, None], 3, axis=2)
    for r in range(height):
        pixels[r * row:r * row + 3 * width] = triplets[r].tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 24, 0, len(pixels), 2835, 2835,
                       0, 0)
    return header + info + bytes(pixels)


def write_page(path, values, top_down=False):
    with open(path, "wb") as f:
        f.write(bmp_bytes(values, top_down))
    return str(path)


def runs(inked):
    """[start, end) runs of True."""
    edges = np.flatnonzero(np.diff(np.concatenate(([0], inked.astype(np.int8), [0]))))
    return edges.reshape(-1, 2).astype(np.int32)


def expected_cuts(values):
    """Lines: runs of stored rows holding ink (value 0). Characters: runs of a
    line's inked columns, but for one that starts in the last column."""
    ink = values == 0
    lines = runs(ink.any(axis=1))
    characters = []
    for start, end in lines:
        columns = runs(ink[start:end].any(axis=0))
        if len(columns) and columns[-1][0] == values.shape[1] - 1:
            columns = columns[:-1]
        characters.append(columns)
    return lines, characters


def text_page(width, height, lines, seed):
    """A page of `lines` lines of boxy glyphs grouped in words, top row first."""
    random = np.random.default_rng(seed)
    page = np.full((height, width), 255, dtype=np.uint8)
    pitch = (height - 2 * height // 20) // lines
    for line in range(lines):
        base = height // 20 + line * pitch + pitch * 2 // 3
        x = width // 16
        while True:
            w = int(random.integers(pitch // 5, pitch // 3 + 1))
            if x + w > width - width // 16:
                break
            top = base - pitch // 3 - int(random.integers(0, 2)) * pitch // 6
            page[top:base, x:x + w] = 0
            page[top + 2:base - 2, x + 2:x + w - 2] = 255
            x += w + int(random.integers(2, 5)) + (int(random.integers(0, 4)) == 0) * pitch // 3
    # Noise of grays, which are not ink.
    noise = random.integers(0, 40, size=page.shape) == 0
    page[noise & (page == 255)] = 200
    return page


def random_page(width, height, seed):
    random = np.random.default_rng(seed)
    values = random.integers(150, 256, size=(height, width)).astype(np.uint8)
    bands = (np.arange(height) // 5 % 2 == 1)[:, None]
    values[bands & (random.integers(0, 5, size=(height, width)) == 0)] = 0
    return values


def files_in(folder):
    """{relative path: bytes} of every file under folder."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def kaltrop_program():
    """The build's kaltrop (CTest names it in KALTROP), else the test is skipped."""
    kaltrop = os.environ.get("KALTROP")
    if not kaltrop:
        pytest.skip("no kaltrop to compare with: KALTROP is not set")
    return kaltrop


@pytest.fixture
def sample_page():
    path = os.environ.get("BRENVIK_SAMPLE_PAGE") or os.path.join(os.path.dirname(__file__), "..", "..", "samples",
                                                                 "page.bmp")
    return os.path.abspath(path)

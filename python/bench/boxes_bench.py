"""The boxes of an A4 page from Python against the C API's time.

Generates a 300 dpi A4 page of about 2800 text-like glyphs (as
bench/segmentation_bench.cpp draws them), writes it once as a bitmap, and
times, from pixels held in memory, the same work both ways: a page over the
pixels (borrowed, not copied), its lines and every line's characters, the page
freed. Python does it three ways: the runs as numpy arrays, all characters at
once (character_runs) or a line at a time (characters(i)), and the whole boxes
report (a dict). The C side is brenvik_boxes_c, built with the
benchmarks.

    PYTHONPATH=build/default/python python3 python/bench/boxes_bench.py \
        build/default/python/brenvik_boxes_c [REPEATS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import brenvik

WIDTH, HEIGHT, LINES = 2480, 3508, 45


def a4_page(seed=2480):
    """Lines of outlined boxes of x-height, some with an ascender or a
    descender stem, grouped in words; top row first."""
    random = np.random.default_rng(seed)
    page = np.full((HEIGHT, WIDTH), 255, dtype=np.uint8)
    pitch = (HEIGHT - 300) // LINES
    for line in range(LINES):
        base = 150 + line * pitch + 44
        x, in_word = 150, int(random.integers(2, 9))
        while True:
            w = int(random.integers(17, 32))
            if x + w > WIDTH - 150:
                break
            page[base - 28:base, x:x + w] = 0
            page[base - 25:base - 3, x + 3:x + w - 3] = 255
            stem = int(random.integers(0, 5))
            if stem == 0:
                page[base - 42:base, x:x + 3] = 0
            if stem == 1:
                page[base - 28:base + 12, x + w - 3:x + w] = 0
            x += w + int(random.integers(5, 10))
            in_word -= 1
            if in_word == 0:
                x += int(random.integers(16, 27))
                in_word = int(random.integers(2, 9))
    return page


def timed(work, repeats):
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        seconds.append(time.perf_counter() - start)
    return min(seconds), statistics.median(seconds)


def main():
    program = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    pixels = a4_page()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "a4.bmp")
        brenvik.Page.from_array(pixels).write_bmp(path)
        c_fastest, c_median, lines, pieces = subprocess.run([program, path, str(repeats)], capture_output=True,
                                                            text=True, check=True).stdout.split()
    c_fastest, c_median = float(c_fastest), float(c_median)

    def runs():
        page = brenvik.Page.from_array(pixels)
        return page.lines(), page.character_runs()

    def line_by_line():
        page = brenvik.Page.from_array(pixels)
        return page.lines(), [page.characters(i) for i in range(len(page.lines()))]

    def report():
        return brenvik.Page.from_array(pixels).report()

    found = line_by_line()
    assert len(found[0]) == int(lines) and sum(map(len, found[1])) == int(pieces)
    assert len(runs()[1][0]) == int(pieces)
    print(f"A4 page {WIDTH} x {HEIGHT}: {lines} lines, {pieces} characters; {repeats} runs each, "
          f"fastest / median in ms")
    print(f"  C API                     {1e3 * c_fastest:7.2f} {1e3 * c_median:7.2f}")
    for name, work in [("Python, runs as arrays", runs), ("the same, a line at a time", line_by_line),
                       ("Python, boxes report dict", report)]:
        fastest, median = timed(work, repeats)
        print(f"  {name:25} {1e3 * fastest:7.2f} {1e3 * median:7.2f}   x{median / c_median:.2f} of the C API's median")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the robust segmentation's evaluation set of real documents: pages of
PDFs that Debian packages ship under /usr/share/doc (manuals, papers, tables
of contents, reference cards, plots and drawings), rendered with pdftoppm,
some with a photograph laid in (scipy's sample pictures) and some blank versos
with only the page behind showing through, each put through a scanner model,
with the truth from the PDF's text layer (pdftotext -bbox-layout) carried
through the same geometry.

The scanner model: skew (up to 4 degrees), keystone (the top edge up to 1.5%
narrower or wider than the bottom), a curled edge, paper tone and ink
darkness, lamp fall-off, bleed-through of the next page, blur, dust and hairs,
sensor noise, then one of: kept gray, JPEG, a global threshold, an adaptive
threshold, or Floyd-Steinberg dithering.

For every page it writes NAME.bmp (8-bit gray, the resolution field true) and
NAME.json:

  {"name", "half": "tune" | "held-out", "source": "pdf page", "width", "height",
   "dpi", "angle", "keystone", "words": [{"corners": [[x, y] x 6], "line": id, "word": bool,
   "text"}]}

"corners" are points of the word's ink box (the dark pixels inside its
pdftotext box on the clean render) carried onto the scanned page (picture
coordinates, y down); "line" names its visual row (pdftotext lines whose rows
overlap by half the lower one's height are one row); "word" is false for
tokens without a letter or digit (leaders, bullets), which count for boxes but
not as words. Deterministic: the page's name seeds its scan.

Usage: real_pages.py [--small] [--list] [--one=SOURCE,PAGE,DPI[,EXTRA]] OUTDIR
(Debian's python3 with python3-pil, python3-numpy, python3-scipy;
poppler-utils). --small makes the few pages the test command scores; --one
makes one page of a source in PDFS (e.g. --one=asy,50,200,photo); a PDF
missing from this machine is passed over with a note.
"""
import glob
import gzip
import io
import json
import multiprocessing
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from PIL import Image
from scipy import ndimage

DOC = "/usr/share/doc/"
PDFS = {
    "cobol": "gnucobol3/gnucobol.pdf.gz",
    "crc": "zlib1g-dev/crc-doc.1.0.pdf.gz",
    "nettle": "nettle-dev/nettle.pdf.gz",
    "fontconfig": "fontconfig/fontconfig-user.pdf.gz",
    "tasn1": "libtasn1-doc/libtasn1.pdf",
    "valgrind": "valgrind/valgrind_manual.pdf.gz",
    "mime": "shared-mime-info/shared-mime-info-s*.pdf",  # the one PDF that package ships
    "bzip2": "bzip2/manual.pdf.gz",
    "asyref": "asymptote/asyRefCard.pdf",
    "asy": "asymptote/asymptote.pdf",
    "asylatex": "asymptote/asy-latex.pdf",
    "cad": "asymptote/CAD.pdf",
    "gnuplot": "gnuplot/gnuplot.pdf",
    "texshop": "asymptote/TeXShopAndAsymptote.pdf",
}

# (source, page, dpi, extra): extra is "photo" (a photograph laid over the
# page's lower right), "halftone" (the same, dithered), "verso" (a blank page
# showing the given page through), or "".
PAGES = [
    ("cobol", 1, 300, ""), ("cobol", 3, 300, ""), ("cobol", 30, 200, ""), ("cobol", 60, 400, ""),
    ("crc", 1, 300, ""), ("crc", 5, 300, ""), ("crc", 12, 200, ""),
    ("nettle", 1, 300, ""), ("nettle", 2, 300, ""), ("nettle", 40, 300, ""), ("nettle", 80, 400, ""),
    ("fontconfig", 1, 300, ""), ("fontconfig", 5, 200, ""), ("fontconfig", 10, 300, ""),
    ("tasn1", 1, 300, ""), ("tasn1", 3, 300, ""), ("tasn1", 20, 300, ""),
    ("valgrind", 1, 300, ""), ("valgrind", 5, 300, ""), ("valgrind", 100, 300, "photo"), ("valgrind", 250, 200, ""),
    ("mime", 3, 300, ""), ("mime", 8, 300, ""),
    ("bzip2", 1, 300, ""), ("bzip2", 10, 300, "halftone"), ("bzip2", 25, 400, ""),
    ("asyref", 1, 300, ""), ("asyref", 2, 400, ""),
    ("asy", 1, 300, ""), ("asy", 20, 300, ""), ("asy", 50, 300, ""), ("asy", 90, 300, ""), ("asy", 130, 300, ""),
    ("asylatex", 3, 300, ""), ("asylatex", 6, 300, "photo"),
    ("cad", 2, 300, ""), ("cad", 4, 300, ""),
    ("gnuplot", 1, 300, ""), ("gnuplot", 3, 300, ""), ("gnuplot", 40, 300, ""), ("gnuplot", 100, 300, ""),
    ("gnuplot", 200, 300, ""),
    ("bzip2", 11, 300, "verso"), ("nettle", 41, 300, "verso"), ("valgrind", 6, 200, "verso"),
    # Tables of three columns and a form of name / value fields.
    ("cobol", 50, 300, ""), ("cobol", 66, 200, ""), ("cobol", 82, 300, ""),
    # A table of contents, a framed table, a part's title page, a two-column index.
    ("gnuplot", 14, 300, ""), ("gnuplot", 38, 400, ""), ("gnuplot", 62, 300, ""), ("gnuplot", 50, 300, ""),
    ("gnuplot", 266, 200, ""), ("asy", 186, 300, ""),
    # Drawings: a title graphic, a curve, dash and hatch patterns, labelled
    # figures, a shaded solid, dimensioned parts.
    ("asy", 28, 200, ""), ("asy", 42, 300, ""), ("asy", 48, 300, ""), ("asy", 52, 300, ""),
    ("asy", 129, 300, ""), ("asy", 150, 400, ""), ("cad", 6, 300, ""),
    # Listings with line numbers, a short paper's first page, a paper's page of formulas.
    ("asylatex", 5, 300, ""), ("texshop", 1, 300, ""), ("crc", 3, 300, ""),
    # A field of short slope segments with a curve through it; a table of
    # contents set in capitals, its page numbers single digits.
    ("asy", 170, 300, ""), ("bzip2", 5, 300, ""),
]
# The pages the test command scores: a dithered manual's page skewed by 3.8
# degrees, hatched and checkered drawings, a photograph beside text, a blank
# verso whose show-through an adaptive threshold made ink.
SMALL = ["bzip2-25", "asy-50", "valgrind-100-photo", "nettle-41-verso"]


def page_name(source, page, extra):
    return f"{source}-{page}" + (f"-{extra}" if extra else "")


def half(name):
    """Tune or held-out, fixed by the name (about one page in three held out)."""
    return "held-out" if zlib.crc32(name.encode()) % 3 == 0 else "tune"


def pdf_path(source, work):
    found = sorted(glob.glob(DOC + PDFS[source]))
    if not found:
        return None
    path = pathlib.Path(found[0])
    if path.suffix != ".gz":
        return path
    out = pathlib.Path(work) / (source + ".pdf")
    if not out.exists():
        with gzip.open(path) as f, open(out, "wb") as g:
            shutil.copyfileobj(f, g)
    return out


def render(pdf, page, dpi):
    ppm = subprocess.run(["pdftoppm", "-gray", "-r", str(dpi), "-f", str(page), "-l", str(page), str(pdf)],
                         check=True, capture_output=True).stdout
    return np.asarray(Image.open(io.BytesIO(ppm)).convert("L"), dtype=np.uint8)


WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>')
LINE = re.compile(r"<line |</line>")


def text_layer(pdf, page):
    """The page's words as (xMin, yMin, xMax, yMax in points, text, pdftotext line index)."""
    xml = subprocess.run(["pdftotext", "-bbox-layout", "-f", str(page), "-l", str(page), str(pdf), "-"],
                         check=True, capture_output=True, text=True).stdout
    words, line = [], -1
    for token in re.finditer(r'<line |<word [^>]*>.*?</word>', xml):
        if token.group(0).startswith("<line"):
            line += 1
            continue
        m = WORD.match(token.group(0))
        if m:
            words.append((float(m[1]), float(m[2]), float(m[3]), float(m[4]), m[5], line))
    return words


def ink_words(clean, words, dpi):
    """Each word's ink box on the clean render, its visual row, and whether it is a word."""
    k = dpi / 72
    h, w = clean.shape
    found = []
    for x0, y0, x1, y1, text, line in words:
        l, t = max(0, int(x0 * k)), max(0, int(y0 * k))
        r, b = min(w, int(np.ceil(x1 * k)) + 1), min(h, int(np.ceil(y1 * k)) + 1)
        if r <= l or b <= t:
            continue
        ink = clean[t:b, l:r] < 128
        if not ink.any():
            continue
        rows, cols = np.flatnonzero(ink.any(axis=1)), np.flatnonzero(ink.any(axis=0))
        found.append({"box": [l + int(cols[0]), t + int(rows[0]), l + int(cols[-1]) + 1, t + int(rows[-1]) + 1],
                      "pdfline": line, "word": any(c.isalnum() for c in text), "text": text})
    # Visual rows: pdftotext lines whose ink rows overlap by half the lower one's height.
    lines = {}
    for f in found:
        box = lines.setdefault(f["pdfline"], [f["box"][1], f["box"][3]])
        box[0], box[1] = min(box[0], f["box"][1]), max(box[1], f["box"][3])
    parent = {i: i for i in lines}

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    order = sorted(lines, key=lambda i: lines[i][0])
    for a_i, a in enumerate(order):
        for b in order[a_i + 1:]:
            if lines[b][0] >= lines[a][1]:
                break
            overlap = min(lines[a][1], lines[b][1]) - max(lines[a][0], lines[b][0])
            if overlap >= 0.5 * min(lines[a][1] - lines[a][0], lines[b][1] - lines[b][0]):
                parent[root(a)] = root(b)
    for f in found:
        f["line"] = root(f.pop("pdfline"))
    return found


def photograph(kind, width, height):
    """A photograph of the given size from scipy's samples (a smooth picture if they are gone)."""
    try:
        from scipy import misc
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            picture = misc.face(gray=True) if kind == 0 else misc.ascent().astype(np.uint8)
        return np.asarray(Image.fromarray(picture.astype(np.uint8)).resize((width, height), Image.BILINEAR))
    except (ImportError, AttributeError, ValueError):
        y, x = np.mgrid[0:height, 0:width]
        return (127 + 100 * np.sin(x / 37.0) * np.cos(y / 23.0)).astype(np.uint8)


def scan(clean, behind, rng, dpi, extra, keystone=0.0):
    """The scanner model: returns (gray page, forward map of points, angle).
    keystone: how much wider the bottom edge is than the top, as a share of
    the width (negative: narrower)."""
    h, w = clean.shape
    s = dpi / 300
    angle = rng.choice([rng.uniform(-0.6, 0.6), rng.uniform(-4, 4)])
    curl = rng.random() < 0.35
    amplitude = rng.uniform(0.05, 0.15) * dpi if curl else 0.0
    right = rng.random() < 0.5
    x0 = w * (0.7 if right else 0.3)
    span = w - x0 if right else x0
    cx, cy = w / 2, h / 2
    a = np.radians(angle)
    cos_a, sin_a = np.cos(a), np.sin(a)

    def curl_of(x):
        d = (x - x0) / span if right else (x0 - x) / span
        return amplitude * np.clip(d, 0, None) ** 2

    def widening(y):
        return 1 + keystone * (y - cy) / h

    def forward(points):
        p = np.asarray(points, dtype=float)
        dx, dy = p[:, 0] - cx, p[:, 1] - cy
        x = cx + dx * cos_a + dy * sin_a
        y = cy - dx * sin_a + dy * cos_a
        x = cx + (x - cx) * widening(y)
        return np.stack([x, y + curl_of(x)], axis=1)

    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    yl = yy - curl_of(xx).astype(np.float32)
    dx, dy = (xx - cx) / widening(yl).astype(np.float32), yl - cy
    sx = cx + dx * cos_a - dy * sin_a
    sy = cy + dx * sin_a + dy * cos_a
    del yy, xx, yl, dx, dy
    coverage = 1.0 - clean.astype(np.float32) / 255
    ink = ndimage.map_coordinates(coverage, [sy, sx], order=1, cval=0.0)
    if behind is not None:
        seen = ndimage.gaussian_filter(1.0 - behind[:, ::-1].astype(np.float32) / 255, 1.5 * s)
        ink = np.maximum(ink, rng.uniform(0.05, 0.15) * ndimage.map_coordinates(seen, [sy, sx], order=1, cval=0.0))
    del sx, sy
    paper = rng.uniform(205, 248)
    dark = rng.uniform(15, 70)
    gray = paper - (paper - dark) * ink
    # Lamp fall-off towards one side.
    fall = rng.uniform(0, 0.18)
    gray *= (1 - fall * (np.linspace(0, 1, w, dtype=np.float32) ** 2))[None, :] if rng.random() < 0.5 else \
        (1 - fall * (np.linspace(1, 0, w, dtype=np.float32) ** 2))[None, :]
    gray = ndimage.gaussian_filter(gray, rng.uniform(0.3, 1.1) * s)
    # Dust: specks of a pixel or a few; hairs: thin dark curves.
    for _ in range(int(rng.uniform(50, 1500))):
        y, x = rng.randrange(h), rng.randrange(w)
        r = max(1, int(rng.uniform(0.4, 2.2) * s))
        gray[y:y + r, x:x + r] = np.minimum(gray[y:y + r, x:x + r], rng.uniform(dark, paper - 60))
    for _ in range(rng.choice([0, 0, 1, 2, 3])):
        x, y = rng.uniform(0, w), rng.uniform(0, h)
        heading = rng.uniform(0, 6.283)
        for _ in range(int(rng.uniform(0.3, 1.2) * dpi)):
            heading += rng.gauss(0, 0.05)
            x, y = x + np.cos(heading), y + np.sin(heading)
            if 0 <= x < w and 0 <= y < h:
                gray[int(y), int(x)] = min(gray[int(y), int(x)], dark + 30)
    noise = np.random.default_rng(rng.randrange(1 << 30)).normal(0, rng.uniform(2, 9), gray.shape)
    gray = np.clip(gray + noise.astype(np.float32), 0, 255)
    output = rng.choice(["gray", "jpeg", "threshold", "adaptive", "dither"]) if extra != "halftone" else "gray"
    if output == "jpeg":
        buffer = io.BytesIO()
        Image.fromarray(gray.astype(np.uint8)).save(buffer, format="JPEG", quality=rng.randint(40, 85))
        gray = np.asarray(Image.open(buffer), dtype=np.float32)
    elif output == "threshold":
        gray = np.where(gray < (paper + dark) / 2 + rng.uniform(-20, 20), 0, 255)
    elif output == "adaptive":
        local = ndimage.uniform_filter(gray, int(0.1 * dpi) | 1)
        gray = np.where(gray < local - rng.uniform(8, 20), 0, 255)
    elif output == "dither":
        gray = np.asarray(Image.fromarray(np.clip(gray + (250 - paper), 0, 255).astype(np.uint8)).convert("1"),
                          dtype=np.float32) * 255
    return gray.astype(np.uint8), forward, angle, output


def make(entry, out, work):
    source, page, dpi, extra = entry
    name = page_name(source, page, extra)
    pdf = pdf_path(source, work)
    if pdf is None:
        print(f"{name}: {DOC + PDFS[source]} is not on this machine, passed over", file=sys.stderr)
        return None
    rng = random.Random(name)
    clean = render(pdf, page, dpi)
    words = [] if extra == "verso" else ink_words(clean, text_layer(pdf, page), dpi)
    behind = None
    if extra == "verso":
        behind = clean
        clean = np.full_like(clean, 255)
    elif rng.random() < 0.35:
        try:
            behind = render(pdf, page + 1, dpi)
            if behind.shape != clean.shape:
                behind = None
        except subprocess.CalledProcessError:
            behind = None
    if extra in ("photo", "halftone"):
        h, w = clean.shape
        box = [w // 2, h // 2, w - w // 10, h // 2 + (w * 4 // 10) * 3 // 4]
        picture = photograph(page % 2, box[2] - box[0], box[3] - box[1])
        if extra == "halftone":
            picture = np.asarray(Image.fromarray(picture).convert("1"), dtype=np.uint8) * 255
        margin = dpi // 30
        clean = clean.copy()
        clean[box[1] - margin:box[3] + margin, box[0] - margin:box[2] + margin] = 255
        clean[box[1]:box[3], box[0]:box[2]] = picture
        words = [f for f in words if f["box"][2] + margin <= box[0] or f["box"][0] >= box[2] + margin or
                 f["box"][3] + margin <= box[1] or f["box"][1] >= box[3] + margin]
    # Keystone on some pages, drawn apart so that the other distortions stay
    # those of the same page without it.
    tilt = random.Random(name + " keystone")
    keystone = tilt.uniform(-0.015, 0.015) if tilt.random() < 0.5 else 0.0
    gray, forward, angle, output = scan(clean, behind, rng, dpi, extra, keystone)
    truth = []
    for f in words:
        l, t, r, b = f["box"]
        points = forward([[l, t], [(l + r) / 2, t], [r, t], [r, b], [(l + r) / 2, b], [l, b]])
        truth.append({"corners": [[round(float(x), 2), round(float(y), 2)] for x, y in points], "line": f["line"],
                      "word": f["word"], "text": f["text"]})
    h, w = gray.shape
    Image.fromarray(gray, "L").save(out / f"{name}.bmp", format="BMP", dpi=(dpi, dpi))
    (out / f"{name}.json").write_text(json.dumps(
        {"name": name, "half": half(name), "source": f"{DOC + PDFS[source]} page {page}", "width": w, "height": h,
         "dpi": dpi, "angle": angle, "keystone": round(keystone, 5), "output": output, "extra": extra, "words": truth}))
    return name


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    entries = PAGES
    for a in sys.argv[1:]:
        if a.startswith("--one="):
            source, page, dpi, extra = (a[len("--one="):].split(",") + [""])[:4]
            entries = [(source, int(page), int(dpi), extra)]
    if "--small" in sys.argv:
        entries = [e for e in PAGES if page_name(e[0], e[1], e[3]) in SMALL]
    if "--list" in sys.argv:
        for e in entries:
            name = page_name(e[0], e[1], e[3])
            print(f"{name:24} {half(name):8} {DOC + PDFS[e[0]]} page {e[1]} at {e[2]} dpi")
        return 0
    out = pathlib.Path(args[0])
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for source in {e[0] for e in entries}:
            pdf_path(source, work)
        with multiprocessing.Pool(2) as pool:
            made = pool.starmap(make, [(e, out, work) for e in entries])
    print(f"{sum(m is not None for m in made)} pages in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

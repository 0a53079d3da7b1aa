#!/usr/bin/python3
"""Kaltrop's layouts on generated pages, in both modes.

Every page is text set in DejaVu fonts, each line drawn on a layer of its own
so that its ink is known, turned about the page's centre (the robust pages)
and saved as a 24-bit BMP. Kaltrop writes the four layouts of each page; then

- every PAGE XML and ALTO file must validate against its published schema
  (xmllint, from SCHEMAS);
- every hOCR file must be XHTML whose title properties a strict parser of
  the hOCR 1.2 properties reads, each bbox inside its parent's;
- the TSV must have Tesseract's columns, and its words the hOCR's boxes;
- coverage: each drawn line's ink must lie within the outline of one written
  line and within the outlines of that line's words, in every one of PAGE
  (polygons), ALTO (polygons and boxes) and hOCR (boxes), no pixel missed.

Usage: check_layouts.py KALTROP SCHEMAS WORKDIR. Exits 77 (skipped) when
SCHEMAS does not hold the schemas or xmllint is missing.
"""
import math
import pathlib
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

try:
    import numpy as np
    from PIL import Image, ImageDraw, ImageFont
except ImportError as missing:
    print(f"skipped: {missing} (Debian's python3-numpy and python3-pil)")
    sys.exit(77)

FONTS = "/usr/share/fonts/truetype/dejavu/"
TEXT = ("Layouts that recognisers take are written in the scan's own coordinates",
        "every word and glyph with its outline turned back by the skew",
        "PAGE XML for archives ALTO for libraries hOCR and TSV for Tesseract",
        "The quick brown fox jumps over the lazy dog 0123456789",
        "Sphinx of black quartz judge my vow while we wait")
# (name, font, size in pixels, angle in degrees, robust, gray)
PAGES = (("exact_serif", "DejaVuSerif.ttf", 30, 0.0, False, False),
         ("exact_sans", "DejaVuSans.ttf", 22, 0.0, False, False),
         ("robust_level", "DejaVuSerif.ttf", 28, 0.0, True, True),
         ("robust_ccw", "DejaVuSans.ttf", 26, 2.3, True, False),
         ("robust_cw", "DejaVuSerif.ttf", 32, -3.1, True, True),
         ("robust_slight", "DejaVuSansCondensed.ttf", 24, 0.7, True, True),
         ("robust_steep", "DejaVuSerifCondensed.ttf", 36, -4.6, True, False))
WIDTH, HEIGHT = 1400, 700
FORMATS = ("page", "alto", "hocr", "tsv")
PAGE_NS = "{http://schema.primaresearch.org/PAGE/gts/pagecontent/2019-07-15}"
ALTO_NS = "{http://www.loc.gov/standards/alto/ns-v4#}"
XHTML_NS = "{http://www.w3.org/1999/xhtml}"
# A pixel of ink counts as covered within this many pixels of an outline:
# the levelled page was turned by shears of whole pixels.
TOLERANCE = 1

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def draw_page(font_name, size, angle, gray):
    """The page's pixels and each line's ink mask."""
    font = ImageFont.truetype(FONTS + font_name, size)
    masks = []
    page = np.full((HEIGHT, WIDTH), 255, np.uint8)
    y = 60
    for text in TEXT:
        layer = Image.new("L", (WIDTH, HEIGHT), 255)
        ImageDraw.Draw(layer).text((70, y), text, font=font, fill=0)
        y += int(size * 2.2)
        if angle:
            layer = layer.rotate(angle, resample=Image.BICUBIC, center=(WIDTH / 2, HEIGHT / 2), fillcolor=255)
        pixels = np.asarray(layer)
        page = np.minimum(page, pixels)
        masks.append(pixels < 128)
    if not gray:
        page = np.where(page < 128, 0, 255).astype(np.uint8)
    return page, masks


def polygon_mask(points):
    mask = Image.new("L", (WIDTH, HEIGHT), 0)
    ImageDraw.Draw(mask).polygon([tuple(p) for p in points], fill=1, outline=1)
    return np.asarray(mask, bool)


def box_mask(box):
    x0, y0, x1, y1 = box
    mask = np.zeros((HEIGHT, WIDTH), bool)
    mask[max(y0, 0):max(y1, 0), max(x0, 0):max(x1, 0)] = True
    return mask


def grown(mask):
    out = mask.copy()
    for dy in range(-TOLERANCE, TOLERANCE + 1):
        for dx in range(-TOLERANCE, TOLERANCE + 1):
            out |= np.roll(np.roll(mask, dy, 0), dx, 1)
    return out


def points(text):
    if not re.fullmatch(r"\d+,\d+( \d+,\d+)+", text):
        fail(f"points not as 'x,y x,y ...': {text!r}")
        return []
    return [tuple(int(v) for v in p.split(",")) for p in text.split()]


# The hOCR 1.2 properties that may appear, each with the pattern of its value.
HOCR_PROPERTIES = {
    "bbox": r"\d+ \d+ \d+ \d+",
    "image": r'"(?:[^"\\]|\\.)*"',
    "ppageno": r"\d+",
    "scan_res": r"\d+ \d+",
    "baseline": r"-?\d+(?:\.\d+)? -?\d+(?:\.\d+)?",
    "textangle": r"-?\d+(?:\.\d+)?",
}


def hocr_title(title):
    """A title's properties, each once, every one known and well formed."""
    properties = {}
    for part in title.split("; "):
        name, _, value = part.partition(" ")
        if name not in HOCR_PROPERTIES or not re.fullmatch(HOCR_PROPERTIES[name], value) or name in properties:
            fail(f"hOCR title property not as hOCR 1.2 has it: {part!r} in {title!r}")
            continue
        properties[name] = value
    if "bbox" in properties:
        x0, y0, x1, y1 = (int(v) for v in properties["bbox"].split())
        if not (0 <= x0 <= x1 <= WIDTH and 0 <= y0 <= y1 <= HEIGHT):
            fail(f"hOCR bbox off the page or reversed: {title!r}")
        properties["bbox"] = (x0, y0, x1, y1)
    return properties


def inside(inner, outer):
    return outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2] and inner[3] <= outer[3]


def read_page_xml(path):
    root = ET.parse(path).getroot()
    lines = []
    for line in root.iter(PAGE_NS + "TextLine"):
        outline = points(line.find(PAGE_NS + "Coords").get("points"))
        words = [points(w.find(PAGE_NS + "Coords").get("points")) for w in line.findall(PAGE_NS + "Word")]
        if line.find(PAGE_NS + "Baseline") is None:
            fail(f"{path}: a TextLine without its Baseline")
        lines.append((polygon_mask(outline), [polygon_mask(w) for w in words]))
    return lines


def read_alto(path):
    root = ET.parse(path).getroot()
    lines = []

    def box(e):
        return tuple(int(e.get(k)) for k in ("HPOS", "VPOS")) + (
            int(e.get("HPOS")) + int(e.get("WIDTH")), int(e.get("VPOS")) + int(e.get("HEIGHT")))

    for line in root.iter(ALTO_NS + "TextLine"):
        shape = points(line.find(ALTO_NS + "Shape/" + ALTO_NS + "Polygon").get("POINTS"))
        words = line.findall(ALTO_NS + "String")
        for w in words:
            if not inside(box(w), box(line)):
                fail(f"{path}: String {w.get('ID')} outside its TextLine")
        # A String's outline: its Shape where it has one (a skewed page),
        # else its box.
        outlines = []
        for w in words:
            polygon = w.find(ALTO_NS + "Shape/" + ALTO_NS + "Polygon")
            outlines.append(box_mask(box(w)) if polygon is None else polygon_mask(points(polygon.get("POINTS"))) & box_mask(box(w)))
        lines.append((polygon_mask(shape) & box_mask(box(line)), outlines))
    return lines


def read_hocr(path):
    root = ET.parse(path).getroot()
    lines = []

    def check(element, parent_box):
        props = hocr_title(element.get("title")) if element.get("title") is not None else {}
        box = props.get("bbox")
        if element.get("class") in ("ocr_page", "ocr_carea", "ocr_par", "ocr_line", "ocrx_word", "ocrx_cinfo"):
            if box is None:
                fail(f"{path}: {element.get('class')} without a bbox")
            elif parent_box is not None and not inside(box, parent_box):
                fail(f"{path}: {element.get('id')} not inside its parent's bbox")
            if element.get("class") == "ocr_page" and ("image" not in props or "ppageno" not in props):
                fail(f"{path}: ocr_page without image or ppageno")
        for child in element:
            check(child, box if box is not None else parent_box)

    check(root, None)
    for line in root.iter(XHTML_NS + "span"):
        if line.get("class") != "ocr_line":
            continue
        words = [hocr_title(w.get("title"))["bbox"] for w in line if w.get("class") == "ocrx_word"]
        lines.append((box_mask(hocr_title(line.get("title"))["bbox"]), [box_mask(w) for w in words], words))
    return lines


def check_tsv(path, hocr_words):
    rows = path.read_text().split("\n")
    if rows[0] != "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext":
        fail(f"{path}: not Tesseract's header")
    words = []
    for row in rows[1:-1]:
        fields = row.split("\t")
        if len(fields) != 12 or not all(re.fullmatch(r"-?\d+", f) for f in fields[:11]):
            fail(f"{path}: row not as Tesseract's: {row!r}")
            continue
        if fields[0] == "5":
            left, top, width, height = (int(v) for v in fields[6:10])
            words.append((left, top, left + width, top + height))
    if words != hocr_words:
        fail(f"{path}: the words' boxes differ from the hOCR's")


def word_counts(path):
    """The words of each line of an hOCR file."""
    text = path.read_text()
    return [line.count('class="ocrx_word"') for line in text.split('class="ocr_line"')[1:]]


def coverage(name, form, written, masks):
    """Each drawn line wholly within one written line, and within its words."""
    missed = 0
    for k, ink in enumerate(masks):
        total = int(ink.sum())
        best = max(written, key=lambda line: int((ink & line[0]).sum()))
        line_miss = int((ink & ~grown(best[0])).sum())
        words = np.zeros_like(ink)
        for w in best[1]:
            words |= w
        word_miss = int((ink & ~grown(words)).sum())
        if line_miss or word_miss:
            fail(f"{name} {form}: drawn line {k}: {line_miss} of {total} ink pixels outside its line, "
                 f"{word_miss} outside its words")
        missed += line_miss + word_miss
    return missed


def main():
    kaltrop, schemas, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    page_xsd, alto_xsd = schemas / "page-2019-07-15.xsd", schemas / "alto-4-4.xsd"
    if not page_xsd.is_file() or not alto_xsd.is_file() or shutil.which("xmllint") is None:
        print(f"skipped: no schemas in {schemas} (set BRENVIK_LAYOUT_SCHEMAS_DIR) or no xmllint")
        return 77
    work.mkdir(parents=True, exist_ok=True)
    drawn_words = [len(text.split()) for text in TEXT]
    lines_right = lines_drawn = 0
    for name, font, size, angle, robust, gray in PAGES:
        pixels, masks = draw_page(font, size, angle, gray)
        scan = work / f"{name}.bmp"
        Image.fromarray(pixels).convert("RGB").save(scan)
        files = {form: work / f"{name}.{form}" for form in FORMATS}
        command = [kaltrop, "--no-pieces"] + (["--robust"] if robust else [])
        for form in FORMATS:
            command += ["--layout", form, str(files[form])]
        result = subprocess.run(command + [str(scan)], capture_output=True, text=True, timeout=120)
        if result.returncode != len(TEXT) - 1:
            fail(f"{name}: kaltrop ended with {result.returncode} (not {len(TEXT) - 1} lines): {result.stderr}")
            continue
        for form, xsd in (("page", page_xsd), ("alto", alto_xsd)):
            valid = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", str(xsd), str(files[form])],
                                   capture_output=True, text=True)
            if valid.returncode != 0:
                fail(f"{name}: {form} does not validate: {valid.stderr[:2000]}")
        hocr = read_hocr(files["hocr"])
        check_tsv(files["tsv"], [w for line in hocr for w in line[2]])
        missed = 0
        for form, written in (("page", read_page_xml(files["page"])), ("alto", read_alto(files["alto"])),
                              ("hocr", [line[:2] for line in hocr])):
            if len(written) != len(TEXT):
                fail(f"{name} {form}: {len(written)} lines written, {len(TEXT)} drawn")
                continue
            missed += coverage(name, form, written, masks)
        counts = word_counts(files["hocr"])
        right = sum(a == b for a, b in zip(counts, drawn_words))
        lines_right += right
        lines_drawn += len(TEXT)
        print(f"{name}: angle {angle}, {'robust' if robust else 'exact'}: {missed} ink pixels missed, "
              f"{right} of {len(TEXT)} lines with their drawn words ({counts})")
    # Words are cut at the gaps between character columns: a descender that
    # reaches under the next word (the j of "fox jumps") joins the two.
    if lines_right < 0.8 * lines_drawn:
        fail(f"only {lines_right} of {lines_drawn} lines with the words drawn")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

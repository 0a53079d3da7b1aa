#!/usr/bin/python3
"""Generates the robust segmentation's test pages: scans as a scanner delivers
them, with the true box of every text line.

Each page is text set in DejaVu fonts at 150 or 300 dpi, in one to three
columns, with headings, a title across the columns, framed code listings,
underlines and rules; then skewed, given a scanner's paper tone, noise, motes
and an edge shadow, and either kept gray (anti-aliased) or thresholded to
black and white. Writes NAME.bmp (24-bit) and NAME.json for every page:

  {"name", "width", "height", "dpi", "angle", "centre": [x, y], "columns",
   "lines": [{"box": [l, t, r, b], "corners": [[x, y] x 4], "column", "kind"}]}

"box" is the line's ink box on the level page, "corners" its corners on the
skewed page (picture coordinates, y down), the rotation being "angle" degrees
counter-clockwise as displayed about "centre". Rules, frames and underlines
are not lines. Deterministic: the same seeds give the same pages.

Usage: generate_pages.py [--variants=N,...] OUTDIR [NAME ...]   (Debian's
python3 with python3-pil and python3-numpy); --variants makes pages drawn at
random around the same kinds instead, for checking beyond the test set.
"""
import json
import math
import multiprocessing
import pathlib
import random
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONTS = "/usr/share/fonts/truetype/dejavu/"
SERIF = ["DejaVuSerif.ttf", "DejaVuSerifCondensed.ttf"]
SANS = ["DejaVuSans.ttf", "DejaVuSansCondensed.ttf"]
MONO = "DejaVuSansMono.ttf"
BOLD = {"DejaVuSerif.ttf": "DejaVuSerif-Bold.ttf", "DejaVuSerifCondensed.ttf": "DejaVuSerifCondensed-Bold.ttf",
        "DejaVuSans.ttf": "DejaVuSans-Bold.ttf", "DejaVuSansCondensed.ttf": "DejaVuSansCondensed-Bold.ttf"}
ITALIC = {"DejaVuSerif.ttf": "DejaVuSerif-Italic.ttf", "DejaVuSerifCondensed.ttf": "DejaVuSerifCondensed-Italic.ttf",
          "DejaVuSans.ttf": "DejaVuSans-Oblique.ttf", "DejaVuSansCondensed.ttf": "DejaVuSansCondensed-Oblique.ttf"}

WORDS = ("the of and to in is was for that with as on by at from this which be or are an it his not have but had "
         "they were their been has one all would there more when will who so out if about what up other into no "
         "can only some time could these two may first then do any like my now over such our man me even most made "
         "after also did many before must through back years where much your way well down should because each "
         "just those people how too little state good very make world still own see men work long get here between "
         "both life being under never day same another know while last might us great old year off come since "
         "against go came right used take three states himself few house use during without again place around "
         "however home small found thought went say part once general high upon school every does got united left "
         "number course war until always away something fact though water less public put think almost hand enough "
         "far took head yet government system better set told nothing night end why called didn't eyes find going "
         "look asked later knew point next program city business give group toward young days let room president "
         "side social given present several order national possible rather second face per among form important "
         "often things looked early white case john become large big need four within felt along children saw best "
         "church ever least power development light thing seemed family interest want members mind country area "
         "others done turned although open problem certain kind began different door thus help sense means whole "
         "matter perhaps itself york times law human line above name example action company hands local show "
         "whether five history gave today either act feet across taken past quite anything having seen death "
         "experience body word half really field car words already themselves information tell together college "
         "shall money period held keep sure probably free seems political real behind cannot miss question air "
         "office making brought whose special major heard problems federal became study ago moment available known "
         "result street economic boy position reason change south board individual job areas society west close "
         "turn love community true court force full seem am policy wife future age voice center woman control "
         "common necessary following front sometimes six land").split()
CAPS = ("Brenvik Kaltrop Otsu Paris London Monday April Europe Table Figure Section Chapter Note The A In We It "
        "This When However Although Because During").split()
CODE = ["for (int i = 0; i < n; ++i) {", "    total += weight[i] * value[i];", "}", "if (total > limit)",
        "    return fail(\"over limit\");", "while (queue.size() > 0) {", "    node = queue.pop();",
        "    visit(node, depth + 1);", "def scale(x, k=2):", "    return [v * k for v in x]",
        "print(scale([1, 2, 3]))", "let mut sum = 0u64;", "sum += (a ^ b) & mask;", "x = f(y) + g(z);"]


def words(rng, count):
    out = []
    for i in range(count):
        r = rng.random()
        if r < 0.06:
            w = rng.choice(CAPS)
        elif r < 0.09:
            w = str(rng.randint(1, 2024))
        else:
            w = rng.choice(WORDS)
        if i == 0:
            w = w[0].upper() + w[1:]
        p = rng.random()
        if p < 0.08:
            w += ","
        elif p < 0.12 and i < count - 1:
            w += "."
        elif p < 0.13:
            w = "(" + w + ")"
        elif p < 0.14:
            w += ";"
        out.append(w)
    return out


def wrap(tokens, font, width):
    lines, current = [], []
    for t in tokens:
        trial = " ".join(current + [t])
        if current and font.getlength(trial) > width:
            lines.append(" ".join(current))
            current = [t]
        else:
            current.append(t)
    if current:
        lines.append(" ".join(current))
    return lines


class Page:
    """A level page being set: text drawn in gray (0 ink, 255 paper), lines recorded."""

    def __init__(self, recipe):
        self.recipe = recipe
        self.dpi = recipe["dpi"]
        wi, hi = recipe.get("size", (8.27, 11.69))
        self.width, self.height = round(wi * self.dpi), round(hi * self.dpi)
        self.image = Image.new("L", (self.width, self.height), 255)
        self.draw = ImageDraw.Draw(self.image)
        self.lines = []

    def px(self, inches):
        return round(inches * self.dpi)

    def font(self, name, points):
        return ImageFont.truetype(FONTS + name, max(6, round(points * self.dpi / 72)))

    def text(self, x, y, text, font, column, kind="text"):
        self.draw.text((x, y), text, font=font, fill=0)
        box = self.draw.textbbox((x, y), text, font=font)
        if box[2] > box[0] and box[3] > box[1]:
            self.lines.append({"box": list(box), "column": column, "kind": kind})
        return box

    def rule(self, x0, y0, x1, y1):
        self.draw.rectangle([x0, y0, x1 - 1, y1 - 1], fill=0)


def compose(recipe):
    """Sets the page's text: title, columns of paragraphs, headings, listings, rules."""
    rng = random.Random(recipe["seed"])
    page = Page(recipe)
    dpi = page.dpi
    family = recipe.get("family", SERIF)
    body_name = rng.choice(family)
    points = recipe.get("points", 10)
    body = page.font(body_name, points)
    bold = page.font(BOLD[body_name], points * 1.25)
    italic = page.font(ITALIC[body_name], points)
    mono = page.font(MONO, points * 0.9)
    leading = recipe.get("leading", 1.25)
    pitch = round(points * dpi / 72 * leading)
    margin = page.px(recipe.get("margin", 0.8))
    columns = recipe["columns"]
    gutter = page.px(recipe.get("gutter", 0.3))
    top = margin
    if recipe.get("title"):
        title_font = page.font(BOLD[body_name], points * 2)
        words_ = words(rng, rng.randint(3, 6))
        title = " ".join(words_)
        while title_font.getlength(title) > page.width - 2 * margin:
            title = title.rsplit(" ", 1)[0]
        page.text(margin, top, title, title_font, -1, "title")
        top += round(points * 2 * dpi / 72 * 1.6)
        sub = wrap(words(rng, 40), italic, page.width - 2 * margin)[0]
        page.text(margin, top, sub, italic, -1)
        top += round(pitch * 1.8)
    bottom = page.height - margin
    column_width = (page.width - 2 * margin - (columns - 1) * gutter) // columns
    indent = page.px(0.25)
    for c in range(columns):
        x0 = margin + c * (column_width + gutter)
        y = top + (rng.randint(0, pitch // 2) if recipe.get("stagger") else 0)
        first = True
        while True:
            choice = rng.random()
            room = bottom - y
            if room < pitch * 2:
                break
            if not first and choice < recipe.get("listing", 0) and room > pitch * 6:
                # A framed code listing.
                count = rng.randint(3, 6)
                lpitch = round(points * 0.9 * dpi / 72 * 1.3)
                pad = page.px(0.08)
                thick = max(1, round(dpi / 150))
                height = count * lpitch + 2 * pad
                y += pitch // 2
                page.rule(x0, y, x0 + column_width, y + thick)
                page.rule(x0, y + height - thick, x0 + column_width, y + height)
                page.rule(x0, y, x0 + thick, y + height)
                page.rule(x0 + column_width - thick, y, x0 + column_width, y + height)
                ly = y + pad
                for i in range(count):
                    code = rng.choice(CODE)
                    while mono.getlength(code) > column_width - 2 * pad - 2 * thick and len(code) > 4:
                        code = code[:-2]
                    page.text(x0 + pad + thick, ly, code, mono, c, "listing")
                    ly += lpitch
                y += height + pitch // 2 + pitch // 3
                first = False
                continue
            if not first and choice < recipe.get("listing", 0) + recipe.get("rules", 0):
                thick = max(1, round(dpi / 100))
                page.rule(x0, y + pitch // 3, x0 + column_width, y + pitch // 3 + thick)
                y += pitch
                continue
            if not first and choice < recipe.get("listing", 0) + recipe.get("rules", 0) + 0.15:
                heading = " ".join(words(rng, rng.randint(2, 5)))
                hfont = page.font(BOLD[body_name], points * 1.1)
                while hfont.getlength(heading) > column_width and " " in heading:
                    heading = heading.rsplit(" ", 1)[0]
                y += pitch // 2
                page.text(x0, y, heading, hfont, c, "heading")
                y += round(pitch * 1.3)
                continue
            # A paragraph.
            lines = wrap(words(rng, rng.randint(25, 90)), body, column_width - indent)
            for i, text in enumerate(lines):
                if bottom - y < pitch:
                    break
                x = x0 + (indent if i == 0 else 0)
                box = page.text(x, y, text, body, c)
                if rng.random() < recipe.get("underline", 0) and " " in text:
                    # Underline a stretch of the line's words.
                    parts = text.split(" ")
                    a = rng.randrange(len(parts))
                    b = min(len(parts), a + rng.randint(1, 6))
                    ux0 = x + body.getlength(" ".join(parts[:a]) + (" " if a else ""))
                    ux1 = x + body.getlength(" ".join(parts[:b]))
                    base = y + body.getmetrics()[0]
                    thick = max(1, round(dpi / 150))
                    page.rule(round(ux0), base + thick + 1, round(ux1), base + 2 * thick + 1)
                y += pitch
            y += round(pitch * recipe.get("paragraph_gap", 0.5))
            first = False
    if recipe.get("page_number"):
        number = str(rng.randint(2, 300))
        f = page.font(body_name, points)
        page.text((page.width - f.getlength(number)) / 2, page.height - margin + pitch // 2, number, f, -1)
    return page


def scan(page, recipe):
    """Skews the set page and gives it a scanner's faults; returns pixels and the truth."""
    rng = np.random.default_rng(recipe["seed"])
    angle = recipe["angle"]
    w, h = page.width, page.height
    cx, cy = w / 2, h / 2
    img = page.image.rotate(angle, resample=Image.BICUBIC, center=(cx, cy), fillcolor=255)
    scale = page.dpi / 300
    # Motes: small dark dots of a few pixels (and at 150 dpi a pixel or two).
    draw = ImageDraw.Draw(img)
    for _ in range(recipe.get("motes", 0)):
        x, y = rng.uniform(0, w), rng.uniform(0, h)
        r = rng.uniform(0.4, 1.3) * scale
        draw.ellipse([x - r, y - r, x + r, y + r], fill=int(rng.integers(0, 60)))
    a = np.asarray(img, dtype=np.float32)
    # Salt and pepper: single dark pixels.
    n = int(recipe.get("pepper", 0) * w * h)
    if n:
        a[rng.integers(0, h, n), rng.integers(0, w, n)] = rng.uniform(0, 80, n).astype(np.float32)
    # The shadow along one edge: dark at the edge, fading inward.
    shadow = recipe.get("shadow")
    if shadow:
        edge, inches = shadow
        depth = max(2, round(inches * page.dpi))
        ramp = np.clip(np.linspace(0.0, 1.3, depth), 0, 1) ** 1.5
        ramp = 0.1 + 0.9 * ramp
        wobble = 1 + 0.15 * rng.standard_normal(depth)
        profile = np.clip(ramp * wobble, 0.05, 1)
        if edge == "left":
            a[:, :depth] *= profile[None, :]
        elif edge == "right":
            a[:, w - depth:] *= profile[::-1][None, :]
        elif edge == "bottom":
            a[h - depth:, :] *= profile[::-1][:, None]
        else:
            a[:depth, :] *= profile[:, None]
    # Paper tone and sensor noise.
    paper = recipe.get("paper", 255)
    a *= paper / 255.0
    if recipe.get("noise"):
        a += recipe["noise"] * rng.standard_normal(a.shape, dtype=np.float32)
    if recipe.get("blur"):
        k = recipe["blur"]
        a = (a + np.roll(a, 1, 0) * k + np.roll(a, 1, 1) * k) / (1 + 2 * k)
    a = np.clip(a, 0, 255)
    if recipe.get("mode") == "bilevel":
        a = np.where(a < recipe.get("cut", 128), 0, 255)
    pixels = a.astype(np.uint8)
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    truth = []
    for line in page.lines:
        l, t, r, b = line["box"]
        corners = []
        for x, y in ((l, t), (r, t), (r, b), (l, b)):
            dx, dy = x - cx, y - cy
            corners.append([round(cx + dx * c + dy * s, 2), round(cy - dx * s + dy * c, 2)])
        truth.append({"box": [l, t, r, b], "corners": corners, "column": line["column"], "kind": line["kind"]})
    return pixels, {"name": recipe["name"], "width": w, "height": h, "dpi": page.dpi, "angle": angle,
                    "centre": [cx, cy], "columns": recipe["columns"], "mode": recipe.get("mode", "gray"), "lines": truth}


def write_bmp(path, pixels, dpi):
    """A 24-bit bottom-up bitmap of the gray pixels, with the resolution."""
    Image.fromarray(pixels, "L").convert("RGB").save(path, format="BMP", dpi=(dpi, dpi))


A4 = (8.27, 11.69)
A5 = (5.83, 8.27)
LETTER = (8.5, 11.0)
HALF = (8.27, 5.85)

# Every page: what a scan of it goes through. Sizes, fonts, leading and
# faults vary so that no one setting is tuned for.
PAGES = [
    dict(name="p01-bilevel-motes-shadow", dpi=300, size=A4, columns=1, angle=0.35, mode="bilevel", motes=1500,
         pepper=0.0004, shadow=("left", 0.35), noise=30, paper=235, points=11, seed=1),
    dict(name="p02-gray-skew", dpi=300, size=A4, columns=1, angle=-0.7, mode="gray", paper=238, noise=6,
         family=SANS, points=10, motes=300, seed=2),
    dict(name="p03-antialiased-150", dpi=150, size=A4, columns=1, angle=0.5, mode="gray", paper=242, noise=4,
         points=11, blur=0.3, seed=3),
    dict(name="p04-two-columns", dpi=150, size=A4, columns=2, angle=2.0, mode="bilevel", paper=240, noise=18,
         family=SANS, points=9, underline=0.15, seed=4),
    dict(name="p05-reference-card", dpi=300, size=LETTER, columns=3, angle=-0.5, mode="bilevel", paper=236,
         noise=20, family=["DejaVuSansCondensed.ttf"], points=7, leading=1.15, gutter=0.22, rules=0.12,
         margin=0.4, paragraph_gap=0.2, motes=400, seed=5),
    dict(name="p06-framed-listing", dpi=300, size=A5, columns=1, angle=1.0, mode="gray", paper=240, noise=5,
         listing=0.35, points=10, seed=6),
    dict(name="p07-three-columns-150", dpi=150, size=A4, columns=3, angle=3.0, mode="bilevel", paper=238,
         noise=22, points=8, motes=500, pepper=0.0003, gutter=0.25, seed=7),
    dict(name="p08-title-two-columns", dpi=300, size=A4, columns=2, angle=-3.0, mode="gray", paper=235, noise=6,
         title=True, shadow=("bottom", 0.3), points=10, stagger=True, page_number=True, seed=8),
    dict(name="p09-rules-underlines", dpi=300, size=HALF, columns=1, angle=0.3, mode="bilevel", paper=240,
         noise=20, rules=0.2, underline=0.25, points=12, family=SANS, seed=9),
    dict(name="p10-heavy-motes-150", dpi=150, size=A5, columns=1, angle=-2.5, mode="bilevel", paper=236,
         noise=25, motes=900, pepper=0.002, points=10, seed=10),
    dict(name="p11-tight-leading", dpi=300, size=HALF, columns=2, angle=0.5, mode="gray", paper=240, noise=5,
         leading=1.08, points=9, family=SANS, gutter=0.25, seed=11),
    dict(name="p12-listing-columns-150", dpi=150, size=A4, columns=2, angle=-0.8, mode="gray", paper=238,
         noise=5, listing=0.25, rules=0.1, points=9, title=True, seed=12),
    dict(name="p13-large-type", dpi=150, size=A5, columns=1, angle=1.5, mode="bilevel", paper=240, noise=15,
         points=14, leading=1.4, family=SANS, shadow=("right", 0.25), seed=13),
    dict(name="p14-small-type-300", dpi=300, size=HALF, columns=2, angle=-1.2, mode="bilevel", paper=238,
         noise=18, points=7.5, leading=1.2, motes=800, stagger=True, seed=14),
    dict(name="p15-gray-three-columns", dpi=300, size=LETTER, columns=3, angle=0.9, mode="gray", paper=236,
         noise=6, points=8, title=True, underline=0.1, gutter=0.3, page_number=True, seed=15),
    dict(name="p16-condensed-serif", dpi=150, size=LETTER, columns=1, angle=-0.3, mode="gray", paper=240,
         noise=4, points=12, family=["DejaVuSerifCondensed.ttf"], underline=0.2, rules=0.1, seed=16),
]


def variants(n):
    """Pages drawn at random (seeded by n) around the kinds above: other text,
    sizes, fonts, spacing, skews, noise and faults, for checking that the
    settings hold beyond the pages they were tried on."""
    rng = random.Random(1000 + n)
    pages = []
    for base in PAGES:
        recipe = dict(base)
        recipe["name"] = f"v{n}-" + base["name"].split("-", 1)[1]
        recipe["seed"] = base["seed"] + 1000 * n
        recipe["dpi"] = rng.choice([150, 200, 300])
        recipe["angle"] = round(rng.choice([-1, 1]) * rng.uniform(0.3, 3.0), 2)
        recipe["points"] = round(rng.uniform(7, 13), 1) if base["columns"] < 3 else round(rng.uniform(6.5, 9), 1)
        recipe["leading"] = round(rng.uniform(1.08, 1.5), 2)
        recipe["family"] = rng.choice([SERIF, SANS, ["DejaVuSansCondensed.ttf"], ["DejaVuSerifCondensed.ttf"]])
        recipe["mode"] = rng.choice(["gray", "bilevel"])
        recipe["paper"] = rng.randint(225, 250)
        recipe["noise"] = rng.uniform(3, 8) if recipe["mode"] == "gray" else rng.uniform(10, 30)
        recipe["motes"] = rng.choice([0, 200, 800, 1500])
        recipe["pepper"] = rng.choice([0, 0.0003, 0.001])
        recipe["gutter"] = round(rng.uniform(0.2, 0.4), 2)
        recipe["underline"] = rng.choice([0, 0.1, 0.2])
        recipe["rules"] = rng.choice([0, 0.05, 0.15])
        recipe["listing"] = rng.choice([0, 0, 0.2])
        recipe["title"] = rng.random() < 0.4
        recipe["stagger"] = rng.random() < 0.5
        recipe["page_number"] = rng.random() < 0.5
        recipe["shadow"] = rng.choice([None, None, ("left", 0.3), ("right", 0.2), ("bottom", 0.25), ("top", 0.2)])
        recipe["blur"] = rng.choice([0, 0, 0.3])
        pages.append(recipe)
    return pages


def make(recipe, out):
    page = compose(recipe)
    pixels, truth = scan(page, recipe)
    write_bmp(out / (recipe["name"] + ".bmp"), pixels, recipe["dpi"])
    (out / (recipe["name"] + ".json")).write_text(json.dumps(truth, indent=1) + "\n")
    return recipe["name"], len(truth["lines"])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    args = sys.argv[1:]
    pages = PAGES
    if args and args[0].startswith("--variants="):
        pages = [p for n in args[0].split("=", 1)[1].split(",") for p in variants(int(n))]
        args = args[1:]
    out = pathlib.Path(args[0])
    out.mkdir(parents=True, exist_ok=True)
    wanted = set(args[1:])
    recipes = [s for s in pages if not wanted or s["name"] in wanted]
    with multiprocessing.Pool(2) as pool:
        for name, count in pool.starmap(make, [(s, out) for s in recipes]):
            print(f"{name}: {count} lines")


if __name__ == "__main__":
    main()

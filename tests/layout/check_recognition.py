#!/usr/bin/python3
"""The README's recognition pipeline on a generated page: text set in DejaVu
Serif at about 11 pt at 300 dpi, turned by 1.5 degrees, kept gray, then
scripts/recognise-lines (Kaltrop's robust line pieces, Tesseract with
--psm 7, the text back into the PAGE XML as TextEquiv). The text read back
must match the text set within MAX_CER (the character error rate: the edit
distance over the length of the text), and the PAGE XML with its text must
still validate.

Usage: check_recognition.py KALTROP SCRIPT SCHEMAS WORKDIR. Exits 77
(skipped) without tesseract, its English data, PIL or xmllint's schemas.
"""
import pathlib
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

TEXT = ("Scanned pages are cut into lines and the lines",
        "are read by a recogniser which writes its text",
        "back into the layout of the page in PAGE XML",
        "where every line keeps the outline it had on",
        "the scan together with its words and glyphs.")
MAX_CER = 0.03
PAGE = "{http://schema.primaresearch.org/PAGE/gts/pagecontent/2019-07-15}"


def distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (ca != cb))
    return row[-1]


def main():
    kaltrop, script, schemas, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3]), pathlib.Path(sys.argv[4])
    if shutil.which("tesseract") is None:
        print("skipped: no tesseract (Debian's tesseract-ocr and tesseract-ocr-eng)")
        return 77
    languages = subprocess.run(["tesseract", "--list-langs"], capture_output=True, text=True).stdout.split()
    if "eng" not in languages:
        print("skipped: tesseract has no English data (Debian's tesseract-ocr-eng)")
        return 77
    work.mkdir(parents=True, exist_ok=True)
    width, height = 2000, 700
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 46)
    image = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(image)
    for k, text in enumerate(TEXT):
        draw.text((90, 80 + 105 * k), text, font=font, fill=0)
    image = image.rotate(1.5, resample=Image.BICUBIC, center=(width / 2, height / 2), fillcolor=255)
    scan = work / "scan.bmp"
    image.convert("RGB").save(scan)
    out = work / "recognised"
    shutil.rmtree(out, ignore_errors=True)
    run = subprocess.run([sys.executable, script, "--kaltrop", kaltrop, str(scan), str(out)],
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        print(run.stderr)
        return 1
    root = ET.parse(out / "page.xml").getroot()
    read = [line.findtext(f"{PAGE}TextEquiv/{PAGE}Unicode") or "" for line in root.iter(f"{PAGE}TextLine")]
    truth = "\n".join(TEXT)
    got = "\n".join(read)
    cer = distance(got, truth) / len(truth)
    print(f"character error rate {cer:.4f} ({distance(got, truth)} edits in {len(truth)} characters)")
    for line in read:
        print("  " + line)
    failed = cer > MAX_CER
    xsd = schemas / "page-2019-07-15.xsd"
    if xsd.is_file() and shutil.which("xmllint"):
        valid = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", str(xsd), str(out / "page.xml")],
                               capture_output=True, text=True)
        if valid.returncode != 0:
            print(valid.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

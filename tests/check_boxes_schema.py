#!/usr/bin/env python3
"""Validates kaltrop's boxes reports against doc/boxes.schema.json.

Usage: check_boxes_schema.py KALTROP SCHEMA SAMPLE_PAGE

Runs kaltrop on the sample page (bottom-up), on a top-down page and a page
without ink made here, in its single, --no-pieces, --smooth, --robust and
batch forms, and validates every report. Then checks that the schema refuses reports that
break the layout, so that the validation means something. Exits 77 (skipped)
where the jsonschema module is missing.
"""
import copy
import json
import os
import struct
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: skipped")
    sys.exit(77)


def bmp(rows, top_down):
    """A 24-bit page drawn from strings: '#' ink, '.' white; rows[0] is stored first."""
    width, height = len(rows[0]), len(rows)
    stride = (3 * width + 3) & ~3
    pixels = b"".join(
        b"".join(b"\0\0\0" if ch == "#" else b"\xff\xff\xff" for ch in row) + b"\0" * (stride - 3 * width)
        for row in rows)
    header = struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + len(pixels), 0, 0, 54, 40, width,
                         -height if top_down else height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + pixels


def kaltrop(binary, *args, cwd):
    run = subprocess.run([binary, *args], cwd=cwd, capture_output=True, check=False)
    if run.stderr:
        sys.exit(f"kaltrop {' '.join(args)}: {run.stderr.decode()}")
    return run


def main():
    binary, schema_path, sample = (os.path.abspath(a) for a in sys.argv[1:4])
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    reports = []
    with tempfile.TemporaryDirectory() as work:
        pages = {"sample.bmp": open(sample, "rb").read(),
                 "topdown.bmp": bmp(["#..#.##", ".......", "##.#..#", "#.....#"], True),
                 "blank.bmp": bmp([".....", "....."], False)}
        for name, data in pages.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        os.mkdir(os.path.join(work, "pieces"))
        for name in pages:
            kaltrop(binary, "--boxes", name + ".json", name, "pieces/" + name + "-", cwd=work)
            with open(os.path.join(work, name + ".json"), encoding="utf-8") as f:
                reports.append((name, f.read()))
            reports.append((name + " --no-pieces",
                            kaltrop(binary, "--no-pieces", "--boxes", "-", name, cwd=work).stdout.decode()))
            reports.append((name + " --smooth", kaltrop(binary, "--smooth", "3", "3", "1.0", "--no-pieces", "--boxes",
                                                        "-", name, cwd=work).stdout.decode()))
            kaltrop(binary, "--robust", "--boxes", name + ".robust.json", name, "pieces/robust-" + name + "-",
                    cwd=work)
            with open(os.path.join(work, name + ".robust.json"), encoding="utf-8") as f:
                reports.append((name + " --robust", f.read()))
        for batch in ("batch", "robust"):
            kaltrop(binary, "-q", "--out", batch, "--boxes", *(["--robust"] if batch == "robust" else []), *pages, cwd=work)
            for name in pages:
                with open(os.path.join(work, batch, name[:-4], "boxes.json"), encoding="utf-8") as f:
                    reports.append((batch + " " + name, f.read()))

    failed = 0
    for label, text in reports:
        errors = list(validator.iter_errors(json.loads(text)))
        for e in errors:
            print(f"{label}: {e.message} at {list(e.absolute_path)}")
        failed += bool(errors)

    # Reports that break the layout must be refused.
    good = json.loads(reports[0][1])
    breakages = {
        "another version": lambda r: r.__setitem__("version", 1),
        "a character without its rows": lambda r: r["lines"][0]["characters"][0].pop("rows_from_top"),
        "a line without its words": lambda r: r["lines"][0].pop("words"),
        "no lines": lambda r: r.pop("lines"),
        "an orientation of its own": lambda r: r["page"].__setitem__("orientation", "sideways"),
        "a run of three": lambda r: r["lines"][0]["rows"].append(3),
        "a negative column": lambda r: r["lines"][0]["characters"][0]["columns"].__setitem__(0, -1),
        "a line without its box": lambda r: r["lines"][0].pop("box"),
        "a numbered file": lambda r: r["lines"][0].__setitem__("file", 7),
    }
    robust = json.loads(next(text for label, text in reports if label == "sample.bmp --robust"))
    robust_breakages = {
        "robust mode without its angle": lambda r: r.pop("angle"),
        "robust mode without its blocks": lambda r: r.pop("blocks"),
        "a centre of one number": lambda r: r["centre"].pop(),
        "a block of three numbers": lambda r: r["blocks"][0].pop(),
        "a mode of its own": lambda r: r.__setitem__("mode", "fuzzy"),
    }
    for label, breakage in [*breakages.items(), *robust_breakages.items()]:
        broken = copy.deepcopy(robust if label in robust_breakages else good)
        breakage(broken)
        if validator.is_valid(broken):
            print(f"the schema accepts a report with {label}")
            failed += 1

    total = len(reports) + len(breakages) + len(robust_breakages)
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

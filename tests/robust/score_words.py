#!/usr/bin/python3
"""Scores robust line boxes by the words they hold, on pages made by
real_pages.py.

A word is *placed* when one box holds at least 70% of its ink box and that
box's rows overlap the word's rows by at least half the word's height. A box
*holds* a word when at least half of the word's ink box is inside it. A box is
*clean* when it places a word and every word it holds belongs to one true line
(a visual row), *merged* when it holds words of two lines or more, *noise*
when it holds none. Tokens without a letter or digit (leaders, bullets) count
for the boxes but not as words. Figures: placed words / words, clean boxes /
boxes, merged / boxes, noise / boxes, and for each page the lower of the first
two (a page without words and without boxes scores 1).

The truth's points are on the scanned page; they are turned back by the
report's angle about its centre and their box taken, in the report's picture.

  score_words.py TRUTH.json REPORT.json
  score_words.py --tool KALTROP --pages DIR [--resolution true,96,none]
                 [--half tune|held-out] [--goal PLACED,CLEAN,MERGED,NOISE,PAGE]
      runs kaltrop --robust --no-pieces --boxes on every page with its
      resolution field set as asked (the BMP header's field is rewritten in
      place), prints each page's figures and each half's; with --goal, fails
      (exit 1) when a resolution's figures over all pages miss them.
Standard library only (and score.py beside it).
"""
import argparse
import json
import pathlib
import struct
import sys

from score import load_pair, report_frame, run_tool, truth_pages, turned_boxes


def inside(word, box):
    """The share of the word's box inside the box, and the rows' overlap over the word's height."""
    wl, wt, wr, wb = word
    bl, bt, br, bb = box
    cols = min(wr, br) - max(wl, bl)
    rows = min(wb, bb) - max(wt, bt)
    if cols <= 0 or rows <= 0:
        return 0.0, 0.0
    area = max(1e-9, (wr - wl) * (wb - wt))
    return cols * rows / area, rows / max(1e-9, wb - wt)


def score(truth, report):
    """The counts of one page: words, placed, boxes, clean, merged, noise."""
    words = turned_boxes(truth["words"], *report_frame(truth, report))
    boxes = [tuple(l["box"]) for l in report.get("lines", [])]
    placed = [False] * len(words)
    clean = merged = noise = 0
    for box in boxes:
        lines, places = set(), False
        for i, word in enumerate(words):
            if word[3] <= box[1] or word[1] >= box[3] or word[2] <= box[0] or word[0] >= box[2]:
                continue
            share, rows = inside(word, box)
            if share >= 0.5:
                lines.add(truth["words"][i]["line"])
            if share >= 0.7 and rows >= 0.5:
                places = True
                placed[i] = True
        if not lines:
            noise += 1
        elif len(lines) > 1:
            merged += 1
        elif places:
            clean += 1
    real = [i for i, w in enumerate(truth["words"]) if w["word"]]
    return {"words": len(real), "placed": sum(placed[i] for i in real), "boxes": len(boxes), "clean": clean,
            "merged": merged, "noise": noise}


def ratio(a, b):
    return a / b if b else 1.0


def figures(c):
    return {"placed": ratio(c["placed"], c["words"]), "clean": ratio(c["clean"], c["boxes"]),
            "merged": c["merged"] / c["boxes"] if c["boxes"] else 0.0,
            "noise": c["noise"] / c["boxes"] if c["boxes"] else 0.0}


def set_resolution(bmp, dpi):
    """Rewrites the BMP header's resolution field (dots per metre; 0: none)."""
    ppm = round(dpi / 0.0254) if dpi else 0
    with open(bmp, "r+b") as f:
        f.seek(38)
        f.write(struct.pack("<ii", ppm, ppm))


def run_pages(args):
    truths = [json.loads(p.read_text()) for p in truth_pages(args.pages)]
    if args.half:
        truths = [t for t in truths if t.get("half") == args.half]
    if not truths:
        print(f"no pages in {args.pages}", file=sys.stderr)
        return 1
    reports = pathlib.Path(args.reports or pathlib.Path(args.pages) / "reports")
    reports.mkdir(parents=True, exist_ok=True)
    goal = [float(g) for g in args.goal.split(",")] if args.goal else None
    failed = []
    for resolution in args.resolution.split(","):
        totals = {}
        worst = (2.0, "")
        print(f"resolution field: {resolution}")
        print(f"  {'page':24} {'half':8} {'words':>5} {'placed':>6} {'boxes':>5} {'clean':>6} {'merged':>6}"
              f" {'noise':>6} {'angle':>6} {'ms':>6}")
        for truth in truths:
            bmp = pathlib.Path(args.pages) / f"{truth['name']}.bmp"
            set_resolution(bmp, truth["dpi"] if resolution == "true" else 0 if resolution == "none" else
                           float(resolution))
            report = run_tool(args.tool, bmp, reports / f"{truth['name']}.{resolution}.robust.json", True)
            ms = report["milliseconds"]
            c = score(truth, report)
            for half in ("all", truth.get("half", "tune")):
                t = totals.setdefault(half, {k: 0 for k in c})
                for k in c:
                    t[k] += c[k]
            f = figures(c)
            page = min(f["placed"], f["clean"])
            worst = min(worst, (page, truth["name"]))
            print(f"  {truth['name']:24} {truth.get('half', ''):8} {c['words']:5} {f['placed']:6.3f} {c['boxes']:5}"
                  f" {f['clean']:6.3f} {f['merged']:6.3f} {f['noise']:6.3f} {report.get('angle', 0):6.2f} {ms:6.0f}")
        for t in truths:  # the true field again
            set_resolution(pathlib.Path(args.pages) / f"{t['name']}.bmp", t["dpi"])
        for half, t in sorted(totals.items()):
            f = figures(t)
            print(f"  {half:9} {t['words']} words, {t['boxes']} boxes: placed {f['placed']:.4f}, clean {f['clean']:.4f},"
                  f" merged {f['merged']:.4f}, noise {f['noise']:.4f}")
        print(f"  worst page: {worst[1]} {worst[0]:.3f}")
        if goal:
            f = figures(totals["all"])
            if (f["placed"] < goal[0] or f["clean"] < goal[1] or f["merged"] > goal[2] or f["noise"] > goal[3]
                    or worst[0] < goal[4]):
                failed.append(f"resolution {resolution}: placed {f['placed']:.4f}, clean {f['clean']:.4f}, merged"
                              f" {f['merged']:.4f}, noise {f['noise']:.4f}, worst page {worst[1]} {worst[0]:.3f}")
    if failed:
        print("goals missed (placed >= {}, clean >= {}, merged <= {}, noise <= {}, every page >= {}):".format(*goal))
        for f in failed:
            print("  " + f)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", help="TRUTH.json REPORT.json")
    parser.add_argument("--tool")
    parser.add_argument("--pages")
    parser.add_argument("--reports")
    parser.add_argument("--half", choices=["tune", "held-out"])
    parser.add_argument("--resolution", default="true,96,none")
    parser.add_argument("--goal")
    args = parser.parse_args()
    if args.tool and args.pages:
        return run_pages(args)
    if len(args.files) != 2:
        parser.error("give TRUTH.json REPORT.json, or --tool and --pages")
    truth, report = load_pair(args.files)
    c = score(truth, report)
    print(json.dumps({**c, **figures(c)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Scores line segmentations against the true lines of generated pages.

A band (a line of a report) matches a true line when their vertical overlap
covers at least half of each and their horizontal overlap covers at least half
of the true line; bands and true lines are matched one to one (a maximum
matching). Recall is matched true lines over true lines, precision matched
bands over bands; the overall figures add up the pages' counts.

The true lines are the generator's (generate_pages.py): their corners on the
skewed page are turned back by the report's angle about its centre (an exact
report has none: its boxes are on the page as scanned), and their box taken.

  score.py TRUTH.json REPORT.json
      the figures of one report.
  score.py --tool KALTROP --pages DIR [--goal] [--reports DIR]
      runs KALTROP (kaltrop --no-pieces --boxes, with --robust and without) on
      every page of DIR, prints both modes' figures page by page and overall; with
      --goal, fails (exit 1) unless robust mode reaches recall and precision
      of at least 0.95 overall and 0.85 on every page.
Standard library only.
"""
import argparse
import json
import math
import pathlib
import subprocess
import sys
import time

OVERALL_GOAL = 0.95
PAGE_GOAL = 0.85


def turned_boxes(items, angle, centre):
    """The boxes of items' "corners" in the report's picture: the corners
    turned by -angle about centre."""
    cx, cy = centre
    c, s = math.cos(math.radians(-angle)), math.sin(math.radians(-angle))
    boxes = []
    for item in items:
        xs, ys = [], []
        for x, y in item["corners"]:
            dx, dy = x - cx, y - cy
            xs.append(cx + dx * c + dy * s)
            ys.append(cy - dx * s + dy * c)
        boxes.append((min(xs), min(ys), max(xs), max(ys)))
    return boxes


def report_frame(truth, report):
    """The report's angle and centre (the page's middle when it gives none)."""
    return report.get("angle", 0.0), report.get("centre", [truth["width"] / 2, truth["height"] / 2])


def truth_pages(directory):
    """The truth files of a directory of pages (reports left out), by name."""
    return [p for p in sorted(pathlib.Path(directory).glob("*.json")) if not p.name.endswith(".robust.json")]


def run_tool(tool, bmp, out, robust):
    """Runs kaltrop (--no-pieces --boxes OUT, with --robust when asked) on a
    page: its report, with the run's milliseconds added."""
    command = [tool] + (["--robust"] if robust else []) + ["--no-pieces", "--boxes", str(out), "--", str(bmp)]
    out.unlink(missing_ok=True)
    started = time.monotonic()
    # kaltrop's status is the last line's index; the report is what counts.
    run = subprocess.run(command, stderr=subprocess.PIPE, text=True)
    milliseconds = (time.monotonic() - started) * 1000
    if not out.exists():
        raise SystemExit(f"{' '.join(command)} wrote no report (status {run.returncode}): {run.stderr}")
    report = json.loads(out.read_text())
    report["milliseconds"] = milliseconds
    return report


def load_pair(files):
    """The truth and the report of the command line's TRUTH.json REPORT.json."""
    return json.loads(pathlib.Path(files[0]).read_text()), json.loads(pathlib.Path(files[1]).read_text())


def matches(band, line):
    bl, bt, br, bb = band
    tl, tt, tr, tb = line
    vertical = min(bb, tb) - max(bt, tt)
    if vertical < 0.5 * (bb - bt) or vertical < 0.5 * (tb - tt):
        return False
    horizontal = min(br, tr) - max(bl, tl)
    return horizontal >= 0.5 * (tr - tl)


def maximum_matching(bands, lines):
    """Kuhn's augmenting paths over the pairs that match."""
    candidates = []
    for i, band in enumerate(bands):
        candidates.append([j for j, line in enumerate(lines)
                           if band[1] < line[3] and line[1] < band[3] and matches(band, line)])
    owner = [-1] * len(lines)

    def augment(i, seen):
        for j in candidates[i]:
            if seen[j]:
                continue
            seen[j] = True
            if owner[j] < 0 or augment(owner[j], seen):
                owner[j] = i
                return True
        return False

    sys.setrecursionlimit(max(1000, 4 * len(bands) + 100))
    count = 0
    for i in range(len(bands)):
        if candidates[i] and augment(i, [False] * len(lines)):
            count += 1
    return count


def score(truth, report):
    """(true lines, bands, matched) of one report."""
    lines = turned_boxes(truth["lines"], *report_frame(truth, report))
    bands = [tuple(l["box"]) for l in report["lines"]]
    return len(lines), len(bands), maximum_matching(bands, lines)


def ratio(a, b):
    return a / b if b else (1.0 if a == 0 else 0.0)


def run_pages(args):
    pages = truth_pages(args.pages)
    if not pages:
        print(f"no pages in {args.pages}", file=sys.stderr)
        return 1
    reports = pathlib.Path(args.reports or pathlib.Path(args.pages) / "reports")
    reports.mkdir(parents=True, exist_ok=True)
    totals = {"robust": [0, 0, 0], "exact": [0, 0, 0]}
    failures = []
    print(f"{'page':32} {'lines':>5} | {'robust: bands':>13} {'recall':>6} {'prec.':>6} {'angle':>6} {'ms':>7}"
          f" | {'exact: bands':>12} {'recall':>6} {'prec.':>6} {'ms':>6}")
    for truth_path in pages:
        truth = json.loads(truth_path.read_text())
        bmp = truth_path.with_suffix(".bmp")
        row = {}
        for mode in ("robust", "exact"):
            report = run_tool(args.tool, bmp, reports / f"{truth_path.stem}.{mode}.json", mode == "robust")
            counts = score(truth, report)
            for k in range(3):
                totals[mode][k] += counts[k]
            row[mode] = (counts, report)
        (n, rb, rm), rr = row["robust"]
        (_, eb, em), er = row["exact"]
        recall, precision = ratio(rm, n), ratio(rm, rb)
        print(f"{truth_path.stem:32} {n:5} | {rb:13} {recall:6.3f} {precision:6.3f} {rr.get('angle', 0):6.2f}"
              f" {rr.get('milliseconds', 0):7.1f} | {eb:12} {ratio(em, n):6.3f} {ratio(em, eb):6.3f}"
              f" {er.get('milliseconds', 0):6.1f}   (true angle {truth['angle']:.2f})")
        if recall < PAGE_GOAL or precision < PAGE_GOAL:
            failures.append(f"{truth_path.stem}: recall {recall:.3f}, precision {precision:.3f}")
    print()
    for mode in ("robust", "exact"):
        n, b, m = totals[mode]
        print(f"overall {mode:6}: {n} true lines, {b} bands, {m} matched: recall {ratio(m, n):.3f},"
              f" precision {ratio(m, b):.3f}")
    n, b, m = totals["robust"]
    if ratio(m, n) < OVERALL_GOAL or ratio(m, b) < OVERALL_GOAL:
        failures.append(f"overall: recall {ratio(m, n):.3f}, precision {ratio(m, b):.3f}")
    if args.goal and failures:
        print("goals missed (robust mode; overall >= 0.95 and every page >= 0.85):")
        for f in failures:
            print("  " + f)
        return 1
    if args.goal:
        print("robust mode reaches the goals: recall and precision >= 0.95 overall, >= 0.85 on every page")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", help="TRUTH.json REPORT.json")
    parser.add_argument("--tool")
    parser.add_argument("--pages")
    parser.add_argument("--reports")
    parser.add_argument("--goal", action="store_true")
    args = parser.parse_args()
    if args.tool and args.pages:
        return run_pages(args)
    if len(args.files) != 2:
        parser.error("give TRUTH.json REPORT.json, or --tool and --pages")
    truth, report = load_pair(args.files)
    n, b, m = score(truth, report)
    print(f"{n} true lines, {b} bands, {m} matched: recall {ratio(m, n):.3f}, precision {ratio(m, b):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

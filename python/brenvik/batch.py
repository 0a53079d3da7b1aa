"""Segments many pages: python3 -m brenvik.batch PAGE... --out DIR

For each page, DIR/<stem>/ receives its line and character files (and, with
--boxes, DIR/<stem>/boxes.json, the boxes report). Pages run on local
processes (--jobs N, default: one per processor) or, with --scheduler ADDRESS,
as tasks of a Dask distributed cluster, whose workers must import brenvik and
see the pages and DIR under the same absolute paths. One page is one task; a
page that fails is named on standard error with the reason and the others go
on. Exit status: 0 when every page succeeded, 1 otherwise, 2 for a usage
error.
"""
import argparse
import concurrent.futures
import dataclasses
import json
import os
import sys

from . import Error, Page

PROGRAM = "brenvik.batch"


@dataclasses.dataclass
class Task:
    page: str  # as named on the command line
    source: str  # absolute: what a worker reads
    prefix: str  # DIR/<stem>/ as named: the report's file names
    target: str  # absolute DIR/<stem>/: where a worker writes


@dataclasses.dataclass
class Outcome:
    page: str
    lines: int = 0
    error: str = None


def run_task(task, boxes=False):
    """Segments one page into its folder; never raises."""
    try:
        page = Page.from_file(task.source)
        os.makedirs(task.target, exist_ok=True)
        lines = page.write_pieces(task.target)
        if boxes:
            report = page.report(task.prefix, path=task.page)
            with open(os.path.join(task.target, "boxes.json"), "w", encoding="utf-8") as f:
                json.dump(report, f, indent=2)
                f.write("\n")
        return Outcome(task.page, lines)
    except Error as e:
        return Outcome(task.page, error=e.message)
    except OSError as e:
        return Outcome(task.page, error=f"{e.filename}: {e.strerror}" if e.filename else str(e))
    except Exception as e:  # a page must not stop the others
        return Outcome(task.page, error=f"{type(e).__name__}: {e}")


def plan(pages, out):
    """A task for each page, and the pages refused before any work: two pages
    whose stems are the same would write into the same folder."""
    tasks, refused, owner = [], [], {}
    for page in pages:
        stem = os.path.splitext(os.path.basename(page))[0]
        if not stem:
            refused.append(Outcome(page, error="no file name to name its folder after"))
            continue
        if stem in owner:
            refused.append(Outcome(page, error=f"its folder {stem} is already that of {owner[stem]}"))
            continue
        owner[stem] = page
        tasks.append(Task(page, os.path.abspath(page), os.path.join(out, stem, ""),
                          os.path.join(os.path.abspath(out), stem, "")))
    return tasks, refused


def run_local(tasks, boxes, jobs):
    """Outcomes as pages finish, on `jobs` processes (in this one for 1)."""
    if jobs == 1 or len(tasks) <= 1:
        for task in tasks:
            yield run_task(task, boxes)
        return
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(tasks))) as pool:
        futures = {pool.submit(run_task, task, boxes): task for task in tasks}
        for future in concurrent.futures.as_completed(futures):
            try:
                yield future.result()
            except Exception as e:  # the worker process died
                yield Outcome(futures[future].page, error=f"{type(e).__name__}: {e}")


def run_dask(tasks, boxes, scheduler, timeout):
    """Outcomes as pages finish, each page a task of the cluster at `scheduler`."""
    from distributed import Client, as_completed

    with Client(scheduler, timeout=timeout) as client:
        futures = client.map(run_task, tasks, boxes=boxes, pure=False)
        pages = {future.key: task.page for future, task in zip(futures, tasks)}
        # The results come in the background as tasks finish, not one round
        # trip at a time.
        for future, result in as_completed(futures, with_results=True, raise_errors=False):
            if future.status == "finished":
                yield result
            else:  # the task itself failed: a lost worker, brenvik not importable on it
                error = result[1] if isinstance(result, tuple) else result
                yield Outcome(pages[future.key], error=f"{type(error).__name__}: {error}")
            future.release()


def progress(total):
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    tqdm.monitor_interval = 0  # no monitor thread
    return tqdm(total=total, unit="page", file=sys.stderr, disable=None, dynamic_ncols=True)


def parse(argv):
    parser = argparse.ArgumentParser(prog=f"python3 -m {PROGRAM}",
                                     description="Segment pages into DIR/<stem>/, on local processes or a Dask cluster.")
    parser.add_argument("pages", nargs="+", metavar="PAGE", help="bitmap files")
    parser.add_argument("--out", required=True, metavar="DIR", help="the folder that receives a folder per page")
    parser.add_argument("--boxes", action="store_true", help="also write DIR/<stem>/boxes.json")
    parser.add_argument("--jobs", type=int, metavar="N", help="local processes (default: one per processor)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    parser.add_argument("--timeout", type=float, default=30.0, metavar="SECONDS",
                        help="how long to wait for the scheduler to answer (default 30)")
    args = parser.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        parser.error("--jobs must be at least 1")
    if args.jobs is not None and args.scheduler:
        parser.error("--jobs and --scheduler exclude each other")
    return args


def main(argv=None):
    args = parse(argv)
    tasks, failures = plan(args.pages, args.out)
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as e:
        print(f"{PROGRAM}: {args.out}: {e.strerror}", file=sys.stderr)
        return 1
    if args.scheduler:
        try:
            import distributed  # noqa: F401
        except ImportError:
            print(f"{PROGRAM}: --scheduler needs Dask's distributed module (Debian: python3-distributed)",
                  file=sys.stderr)
            return 1
        outcomes = run_dask(tasks, args.boxes, args.scheduler, args.timeout)
    else:
        jobs = args.jobs or (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
        outcomes = run_local(tasks, args.boxes, jobs)
    for refused in failures:
        print(f"{PROGRAM}: {refused.page}: {refused.error}", file=sys.stderr)
    bar = progress(len(tasks))
    done = 0
    try:
        for outcome in outcomes:
            if outcome.error is None:
                done += 1
            else:
                failures.append(outcome)
                message = f"{PROGRAM}: {outcome.page}: {outcome.error}"
                if bar is not None:
                    bar.write(message, file=sys.stderr)
                else:
                    print(message, file=sys.stderr)
            if bar is not None:
                bar.update()
    except OSError as e:  # the scheduler cannot be reached
        print(f"{PROGRAM}: {args.scheduler}: {e}", file=sys.stderr)
        return 1
    finally:
        if bar is not None:
            bar.close()
    print(f"{PROGRAM}: {done} of {len(args.pages)} pages segmented into {args.out}, {len(failures)} failed",
          file=sys.stderr)
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())

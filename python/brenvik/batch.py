"""Segments many pages: python3 -m brenvik.batch --out DIR [--jobs N] [--boxes] [--robust] PAGE...

For each page, DIR/<stem>/ receives its line and character files (and, with
--boxes, DIR/<stem>/boxes.json, the boxes report), as `kaltrop --out DIR`
writes them; with --robust, cut in robust mode, as `kaltrop --robust`. Pages run on local processes (--jobs N, default: one per
processor) or, with --scheduler ADDRESS, as tasks of a Dask distributed
cluster, whose workers must import brenvik and see the pages and DIR under the
same absolute paths. One page is one task; a page that fails is named on
standard error with the reason and the others go on. Exit status: 0 when every
page succeeded, 1 otherwise, 2 for a usage error (two pages whose folders would
be the same among them, found before anything is written).
"""
import argparse
import concurrent.futures
import dataclasses
import os
import sys

from . import Error, Page, page_count

PROGRAM = "brenvik.batch"


@dataclasses.dataclass
class Task:
    page: str  # as named on the command line: the report's and the messages' name
    folder: str  # DIR/<stem>/ as named: the report's file names
    source: str  # what a worker reads: the page, absolute on a cluster
    target: str  # where a worker writes: the folder, absolute on a cluster
    robust: bool = False  # cut in robust mode


@dataclasses.dataclass
class Outcome:
    page: str
    lines: int = 0
    error: str = None


def folder_of(out, page):
    """DIR/<stem>/ for the page, as kaltrop names it."""
    return out + ("" if out.endswith("/") else "/") + stem_of(page) + "/"


def stem_of(page):
    return os.path.splitext(os.path.basename(page))[0]


def _reason(task, message):
    """The library's message in the names the task was given, without the
    page's name in front (the failure line names the page)."""
    if task.source != task.page:
        message = message.replace(task.source, task.page)
    if task.target != task.folder:
        message = message.replace(task.target, task.folder)
    named = f"'{task.page}': "
    return message[len(named):] if message.startswith(named) else message


def run_task(task, boxes=False):
    """Segments one page file into its folder; never raises. Each page of a
    file of several (a multi-page TIFF) goes into a folder of its own inside
    it, numbered from 1 with zero padding, as kaltrop does."""
    try:
        count = page_count(task.source)
    except Error:
        count = 1  # reading the page says what is wrong with it
    except Exception as e:  # a page must not stop the others
        return Outcome(task.page, error=f"{type(e).__name__}: {e}")
    if count == 1:
        return _run_page(task, 0, task.folder, task.target, boxes)
    outcome = None
    for index in range(count):
        number = f"{index + 1:0{len(str(count))}d}/"
        outcome = _run_page(task, index, task.folder + number, task.target + number, boxes)
        if outcome.error:
            break
    return outcome


def _run_page(task, index, folder, target, boxes):
    """Segments page `index` of the task's file into `target` (named `folder`)."""
    try:
        page = Page.from_file(task.source, page=index)
        if task.robust:
            page = page.robust()
        try:
            os.makedirs(target, exist_ok=True)
        except OSError as e:
            return Outcome(task.page, error=f"{folder}: cannot create the folder: {e.strerror}")
        lines = page.write_pieces(target)
        if boxes:
            try:
                page.write_report(target + "boxes.json", folder, path=task.page)
            except OSError as e:
                return Outcome(task.page, error=f"{folder}boxes.json: cannot create: {e.strerror}")
        return Outcome(task.page, lines)
    except Error as e:
        return Outcome(task.page, error=_reason(task, e.message))
    except Exception as e:  # a page must not stop the others
        return Outcome(task.page, error=f"{type(e).__name__}: {e}")


def plan(pages, out, absolute=False, robust=False):
    """A task for each page (cut in robust mode with `robust`); raises ValueError for a page without a name to
    make its folder of and for two pages whose folders would be the same."""
    tasks, owner = [], {}
    for page in pages:
        if stem_of(page) in ("", ".", ".."):
            raise ValueError(f"'{page}' has no name to make its folder of")
        folder = folder_of(out, page)
        if folder in owner:
            raise ValueError(f"'{owner[folder]}' and '{page}' would both be cut into '{folder}'")
        owner[folder] = page
        if absolute:
            tasks.append(Task(page, folder, os.path.abspath(page), os.path.join(os.path.abspath(folder), ""), robust))
        else:
            tasks.append(Task(page, folder, page, folder, robust))
    return tasks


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
    """A progress bar on standard error when it is a terminal, else None."""
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    tqdm.monitor_interval = 0  # no monitor thread
    return tqdm(total=total, unit="page", file=sys.stderr, dynamic_ncols=True)


def parse(argv):
    parser = argparse.ArgumentParser(prog=f"python3 -m {PROGRAM}",
                                     description="Segment pages into DIR/<stem>/, on local processes or a Dask cluster.")
    parser.add_argument("pages", nargs="+", metavar="PAGE", help="bitmap files")
    parser.add_argument("--out", required=True, metavar="DIR", help="the folder that receives a folder per page")
    parser.add_argument("--boxes", action="store_true", help="also write DIR/<stem>/boxes.json")
    parser.add_argument("--robust", action="store_true", help="cut in robust mode, as kaltrop --robust")
    parser.add_argument("--jobs", type=int, metavar="N", help="local processes (default: one per processor)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    parser.add_argument("--timeout", type=float, default=30.0, metavar="SECONDS",
                        help="how long to wait for the scheduler to answer (default 30)")
    args = parser.parse_args(argv)
    if not args.out:
        parser.error("--out needs a folder")
    if args.jobs is not None and args.jobs < 1:
        parser.error("--jobs must be at least 1")
    if args.jobs is not None and args.scheduler:
        parser.error("--jobs and --scheduler exclude each other")
    try:
        args.tasks = plan(args.pages, args.out, absolute=bool(args.scheduler), robust=args.robust)
    except ValueError as e:
        parser.error(str(e))
    return args


def main(argv=None):
    args = parse(argv)
    if args.scheduler:
        try:
            import distributed  # noqa: F401
        except ImportError:
            print(f"{PROGRAM}: --scheduler needs Dask's distributed module (Debian: python3-distributed)",
                  file=sys.stderr)
            return 1
        outcomes = run_dask(args.tasks, args.boxes, args.scheduler, args.timeout)
    else:
        jobs = args.jobs or (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
        outcomes = run_local(args.tasks, args.boxes, jobs)
    bar = progress(len(args.tasks))
    failed = 0
    try:
        for outcome in outcomes:
            if outcome.error is not None:
                failed += 1
                message = f"{PROGRAM}: {outcome.page}: {outcome.error}"
                if bar is not None:
                    bar.write(message, file=sys.stderr)
                else:
                    print(message, file=sys.stderr, flush=True)
            if bar is not None:
                bar.update()
    except OSError as e:  # the scheduler cannot be reached
        print(f"{PROGRAM}: {args.scheduler}: {e}", file=sys.stderr)
        return 1
    finally:
        if bar is not None:
            bar.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

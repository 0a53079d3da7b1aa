"""Segments many pages: python3 -m brenvik.batch --out DIR [--jobs N] [OPTIONS] PAGE...

For each page, DIR/<stem>/ receives what `kaltrop --out DIR` writes with the
same options: its line and character files (none with --no-pieces), with
--boxes the boxes report boxes.json, with --overlay the overlay (overlay.png;
overlay.bmp where the library writes no PNG), with --layout FORMAT the layout
(page.xml, alto.xml, page.hocr or page.tsv); --robust, --smooth, --page,
--dpi and --max-pixels cut and read the page as kaltrop's do. Pages run on local processes (--jobs N, default: one per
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
import itertools
import json
import logging
import os
import shutil
import signal
import sys
import time

from . import Error, Page, page_count

PROGRAM = "brenvik.batch"


@dataclasses.dataclass
class Task:
    page: str  # as named on the command line: the report's and the messages' name
    folder: str  # DIR/<stem>/ as named: the report's file names
    source: str  # what a worker reads: the page, absolute on a cluster
    target: str  # where a worker writes: the folder, absolute on a cluster
    robust: bool = False  # cut in robust mode
    smooth: tuple = None  # (a, b, sigma): the Gaussian filter before the cuts
    pieces: bool = True  # write the line and character files
    overlay: bool = False  # write the overlay
    layouts: tuple = ()  # the layout formats to write ("page", "alto", "hocr", "tsv")
    chosen: int = None  # the page of a file of several to cut, from 0; None: every page
    dpi: float = 0  # the resolution over the file's (0: the file's)
    max_pixels: int = None  # refuse pages of more pixels (None: the library's default)


@dataclasses.dataclass
class Outcome:
    page: str
    lines: int = 0
    error: str = None
    characters: int = 0
    milliseconds: int = 0
    skipped: bool = False


# Temporaries, named as the library and kaltrop name theirs: a page's folder
# is built under such a name beside its final one and renamed into place when
# the page is done. Those of processes that are gone are removed by the next
# run.
_TEMPORARY_START, _TEMPORARY_END = ".brenvik-", ".part"
_counter = itertools.count()

# The files of a page's folder, named as kaltrop names them.
OVERLAY_NAME = "overlay.bmp" if sys.platform == "win32" else "overlay.png"  # the Windows builds write no PNG
LAYOUT_NAMES = {"page": "page.xml", "alto": "alto.xml", "hocr": "page.hocr", "tsv": "page.tsv"}


def _temporary_in(folder):
    return os.path.join(folder, f"{_TEMPORARY_START}{os.getpid()}-py{next(_counter)}{_TEMPORARY_END}")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OverflowError):
        return True
    return True


def remove_stale_temporaries(folder):
    """Removes the temporaries in `folder` whose process is gone; returns how many."""
    removed = 0
    try:
        names = os.listdir(folder or ".")
    except OSError:
        return 0
    for name in names:
        if not (name.startswith(_TEMPORARY_START) and name.endswith(_TEMPORARY_END)):
            continue
        digits = name[len(_TEMPORARY_START):].split("-", 1)[0]
        if digits.isdigit() and _alive(int(digits)):
            continue
        path = os.path.join(folder, name)
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
            removed += 1
        except OSError:
            pass
    return removed


def _flush(folder):
    """Flushes the files and folders under `folder`, and `folder` itself, to
    the disk: what kaltrop's batch does (with one syncfs) before a page's
    folder gets its name, so that after a power loss a folder under its final
    name holds whole files."""
    if not hasattr(os, "O_DIRECTORY"):  # Windows: its folders cannot be opened to be flushed
        return
    for root, folders, files in os.walk(folder, topdown=False):
        for name in files:
            fd = os.open(os.path.join(root, name), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def _put_in_place(staged, final):
    """Flushes the finished folder `staged` to the disk and renames it to
    `final`, replacing an older folder of that name only now."""
    _flush(staged)
    old = None
    if os.path.lexists(final):
        old = _temporary_in(os.path.dirname(final))
        os.rename(final, old)
    try:
        os.rename(staged, final)
    except OSError:
        if old is not None:
            os.rename(old, final)
        raise
    _flush_entry(os.path.dirname(final))
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


def _flush_entry(folder):
    """Flushes a folder's list of names (a rename in it) to the disk."""
    if not hasattr(os, "O_DIRECTORY"):
        return
    fd = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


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
    """Segments one page file into its folder, built under a temporary name
    and renamed into place when the page is done; never raises (but for an
    interrupt, which removes the unfinished folder). Each page of a file of
    several (a multi-page TIFF) goes into a folder of its own inside it,
    numbered from 1 with zero padding, as kaltrop does; the file's folder
    appears once all of them are cut."""
    began = time.monotonic()
    final = task.target.rstrip("/") or task.target
    staged = None
    try:
        if task.chosen is not None:
            count = 1
        else:
            try:
                count = page_count(task.source)
            except Error:
                count = 1  # reading the page says what is wrong with it
        parent = os.path.dirname(final)
        try:
            if parent:
                os.makedirs(parent, exist_ok=True)
            staged = _temporary_in(parent)
            os.mkdir(staged)
        except OSError as e:
            return Outcome(task.page, error=f"{task.folder}: cannot create the folder: {e.strerror}")
        lines = characters = 0
        for index in range(count):
            number = "" if count == 1 else f"{index + 1:0{len(str(count))}d}/"
            into = os.path.join(staged, number)
            if number:
                os.mkdir(into)
            page = Page.from_file(task.source, page=index if task.chosen is None else task.chosen, dpi=task.dpi,
                                  max_pixels=task.max_pixels)
            if task.smooth is not None:
                page = page.gaussian(*task.smooth)
            if task.robust:
                page = page.robust()
            # In kaltrop's order: pieces, report, layouts, overlay.
            lines += page.write_pieces(into) if task.pieces else len(page.lines())
            if boxes:
                try:
                    page.write_report(into + "boxes.json", task.folder + number if task.pieces else None,
                                      path=task.page)
                except OSError as e:
                    return Outcome(task.page, error=f"{task.folder}{number}boxes.json: cannot create: {e.strerror}")
            for layout in task.layouts:
                page.write_layout(layout, into + LAYOUT_NAMES[layout], image=task.page)
            if task.overlay:
                page.write_overlay(into + OVERLAY_NAME)
            characters += int(page.character_runs()[0].shape[0])
        try:
            _put_in_place(staged, final)
        except OSError as e:
            return Outcome(task.page, error=f"{task.folder}: cannot put the folder in place: {e.strerror}")
        staged = None
        return Outcome(task.page, lines, characters=characters,
                       milliseconds=round(1000 * (time.monotonic() - began)))
    except Error as e:
        return Outcome(task.page, error=_reason(task, e.message.replace(staged + "/", task.folder) if staged else e.message))
    except Exception as e:  # a page must not stop the others
        return Outcome(task.page, error=f"{type(e).__name__}: {e}")
    finally:
        if staged is not None:
            shutil.rmtree(staged, ignore_errors=True)


def plan(pages, out, absolute=False, robust=False, smooth=None, **options):
    """A task for each page (cut in robust mode with `robust`; `options`: the
    other Task fields); raises ValueError for a page without a name to make
    its folder of and for two pages whose folders would be the same."""
    tasks, owner = [], {}
    for page in pages:
        if stem_of(page) in ("", ".", ".."):
            raise ValueError(f"'{page}' has no name to make its folder of")
        folder = folder_of(out, page)
        if folder in owner:
            raise ValueError(f"'{owner[folder]}' and '{page}' would both be cut into '{folder}'")
        owner[folder] = page
        if absolute:
            tasks.append(Task(page, folder, os.path.abspath(page), os.path.join(os.path.abspath(folder), ""), robust,
                              smooth, **options))
        else:
            tasks.append(Task(page, folder, page, folder, robust, smooth, **options))
    return tasks


def run_local(tasks, boxes, jobs):
    """Outcomes as pages finish, on `jobs` processes (in this one for 1)."""
    if jobs == 1 or len(tasks) <= 1:
        for task in tasks:
            yield run_task(task, boxes)
        return
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(tasks)), initializer=_worker_start)
    try:
        # The workers are forked by the first submit with SIGINT and SIGTERM
        # blocked, and unblock them once their own actions are set: a worker
        # ended while it starts must not run the handler it copied from this
        # process (and print a traceback of its own). A signal that comes
        # meanwhile is taken here once the mask is back.
        blocked = _block_stops()
        try:
            futures = {pool.submit(run_task, task, boxes): task for task in tasks}
        finally:
            _unblock_stops(blocked)
        for future in concurrent.futures.as_completed(futures):
            try:
                yield future.result()
            except Exception as e:  # the worker process died
                yield Outcome(futures[future].page, error=f"{type(e).__name__}: {e}")
    except BaseException:
        # Interrupted: the queued pages are cancelled and the pages in flight
        # abandoned (their workers end; their folders are temporaries).
        workers = list((getattr(pool, "_processes", None) or {}).values())
        pool.shutdown(wait=False, cancel_futures=True)
        for worker in workers:
            worker.terminate()
        for worker in workers:
            worker.join()
        raise
    pool.shutdown()


_STOPS = {signal.SIGINT, signal.SIGTERM}


def _block_stops():
    """Blocks SIGINT and SIGTERM in this thread; the mask before, or None where
    signals cannot be blocked (Windows)."""
    return signal.pthread_sigmask(signal.SIG_BLOCK, _STOPS) if hasattr(signal, "pthread_sigmask") else None


def _unblock_stops(previous):
    if previous is not None:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def _worker_start():
    # The main process decides about interrupts: a terminal's Ctrl-C reaches
    # every process of the group, and a worker must not die half-way with a
    # traceback of its own; it ends when the main process ends it (SIGTERM's
    # own action, not the main process's handler that a fork copies). The
    # signals were blocked when it was forked: a SIGTERM that came since
    # takes effect now.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, _STOPS)


class _ClosingTimeouts(logging.Filter):
    """Drops asyncio's report of a future that ended in a timeout nobody
    awaited: on a busy machine, the Dask client's closing handshake with
    the scheduler gives up on a reply after every page's result is in, and
    the future that held that wait, collected later, is reported on
    standard error as if the run had failed."""

    def filter(self, record):
        error = record.exc_info[1] if record.exc_info else None
        return not (str(record.msg).startswith("Future exception was never retrieved")
                    and isinstance(error, TimeoutError))


def quiet_closing_timeouts():
    """Installs _ClosingTimeouts on asyncio's logger, once; it stays for the
    rest of the process, since the future may be collected at its exit."""
    logger = logging.getLogger("asyncio")
    if not any(isinstance(f, _ClosingTimeouts) for f in logger.filters):
        logger.addFilter(_ClosingTimeouts())


def run_dask(tasks, boxes, scheduler, timeout):
    """Outcomes as pages finish, each page a task of the cluster at `scheduler`."""
    from distributed import Client, as_completed

    quiet_closing_timeouts()

    with Client(scheduler, timeout=timeout) as client:
        futures = client.map(run_task, tasks, boxes=boxes, pure=False)
        pages = {future.key: task.page for future, task in zip(futures, tasks)}
        try:
            # The results come in the background as tasks finish, not one
            # round trip at a time.
            for future, result in as_completed(futures, with_results=True, raise_errors=False):
                if future.status == "finished":
                    yield result
                else:  # the task itself failed: a lost worker, brenvik not importable on it
                    error = result[1] if isinstance(result, tuple) else result
                    yield Outcome(pages[future.key], error=f"{type(error).__name__}: {error}")
                future.release()
        finally:
            # Nothing left pending when the client closes: no future is left
            # with an exception nobody asks for.
            client.cancel([future for future in futures if not future.done()])


def progress(total, forced=None):
    """A progress bar on standard error when it is a terminal (or `forced`
    True), else None."""
    if not (sys.stderr.isatty() if forced is None else forced):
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
    parser.add_argument("--smooth", nargs=3, type=float, metavar=("A", "B", "SIGMA"),
                        help="cut the page as the Gaussian filter leaves it, as kaltrop --smooth")
    parser.add_argument("--overlay", action="store_true",
                        help=f"also write DIR/<stem>/{OVERLAY_NAME}, the cuts drawn over the page, as kaltrop --overlay")
    parser.add_argument("--layout", action="append", default=[], choices=list(LAYOUT_NAMES), metavar="FORMAT",
                        help="also write the layout for OCR tools: page (DIR/<stem>/page.xml), alto (alto.xml), "
                             "hocr (page.hocr) or tsv (page.tsv); may be repeated")
    parser.add_argument("--no-pieces", dest="pieces", action="store_false",
                        help="write no line or character files, only the report, the overlay or the layouts")
    parser.add_argument("--page", type=int, metavar="N",
                        help="cut page N (from 1) of a file of several pages; without it every page, each into "
                             "DIR/<stem>/<N>/")
    parser.add_argument("--dpi", type=float, default=0, metavar="N",
                        help="the page's resolution, over what the file says (the report gives it)")
    parser.add_argument("--max-pixels", type=int, metavar="N",
                        help="refuse pages of more than N pixels before reading them (default 600000000; 0: no "
                             "limit but the format's)")
    parser.add_argument("--resume", action="store_true",
                        help="skip the pages whose folder is there (a folder appears only when its page is done)")
    parser.add_argument("--log", metavar="FILE", help="write a JSON object per page to FILE, as kaltrop --log")
    loud = parser.add_mutually_exclusive_group()
    loud.add_argument("-q", "--quiet", action="store_true", help="print nothing but failures")
    loud.add_argument("-v", "--verbose", action="store_true", help="also print a line per page")
    bar = parser.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help="draw the progress bar even when standard error is no terminal")
    bar.add_argument("--no-progress", dest="progress", action="store_false", help="draw no progress bar")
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
    if args.page is not None and args.page < 1:
        parser.error("--page must be at least 1")
    if args.dpi < 0 or args.dpi != args.dpi:
        parser.error("--dpi must be a positive number")
    if args.max_pixels is not None and args.max_pixels < 0:
        parser.error("--max-pixels must be 0 or more")
    if not (args.pieces or args.boxes or args.overlay or args.layout):
        parser.error("--no-pieces leaves nothing to write: add --boxes, --overlay or --layout")
    try:
        smooth = None
        if args.smooth is not None:
            a, b, sigma = args.smooth
            if a != int(a) or b != int(b):
                raise ValueError("--smooth: A and B are whole numbers")
            smooth = (int(a), int(b), sigma)
        layouts = tuple(dict.fromkeys(args.layout))  # each format once, in the order first given
        args.tasks = plan(args.pages, args.out, absolute=bool(args.scheduler), robust=args.robust, smooth=smooth,
                          pieces=args.pieces, overlay=args.overlay, layouts=layouts,
                          chosen=None if args.page is None else args.page - 1, dpi=args.dpi,
                          max_pixels=args.max_pixels)
    except ValueError as e:
        parser.error(str(e))
    return args


def _log_line(outcome):
    status = "failed" if outcome.error is not None else "skipped" if outcome.skipped else "done"
    return json.dumps({"name": outcome.page, "status": status, "lines": outcome.lines,
                       "characters": outcome.characters, "milliseconds": outcome.milliseconds,
                       "message": outcome.error or ""}, ensure_ascii=False)


def main(argv=None):
    args = parse(argv)
    # SIGTERM ends the batch as Ctrl-C does (status 143 rather than 130).
    stopped_by = [signal.SIGINT]

    def terminated(signum, frame):
        stopped_by[0] = signum
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGTERM, terminated)
    try:
        return _run(args)
    except KeyboardInterrupt:
        remove_stale_temporaries(os.path.abspath(args.out))
        print(f"\n{PROGRAM}: interrupted; unfinished folders removed", file=sys.stderr, flush=True)
        return 128 + stopped_by[0]
    finally:
        signal.signal(signal.SIGTERM, previous)


def _run(args):
    began = time.monotonic()
    remove_stale_temporaries(args.out)
    tasks = args.tasks
    skipped = []
    if args.resume:
        skipped = [task for task in tasks if os.path.isdir(task.folder)]
        tasks = [task for task in tasks if not os.path.isdir(task.folder)]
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
    outcomes = itertools.chain((Outcome(task.page, skipped=True) for task in skipped), outcomes)
    bar = progress(len(args.tasks), False if args.quiet else args.progress)
    log = open(args.log, "w", encoding="utf-8") if args.log else None
    counts = {"done": 0, "skipped": 0, "failed": 0, "lines": 0, "characters": 0}

    def say(message):
        if bar is not None:
            bar.write(message, file=sys.stderr)
        else:
            print(message, file=sys.stderr, flush=True)

    try:
        for outcome in outcomes:
            if outcome.error is not None:
                counts["failed"] += 1
                say(f"{PROGRAM}: {outcome.page}: {outcome.error}")
            elif outcome.skipped:
                counts["skipped"] += 1
                if args.verbose:
                    say(f"{PROGRAM}: {outcome.page}: skipped (done before)")
            else:
                counts["done"] += 1
                counts["lines"] += outcome.lines
                counts["characters"] += outcome.characters
                if args.verbose:
                    say(f"{PROGRAM}: {outcome.page}: {outcome.lines} lines, {outcome.characters} characters, "
                        f"{outcome.milliseconds} ms")
            if log is not None:
                log.write(_log_line(outcome) + "\n")
                log.flush()
            if bar is not None:
                bar.update()
    except OSError as e:  # the scheduler cannot be reached
        print(f"{PROGRAM}: {args.scheduler}: {e}", file=sys.stderr)
        return 1
    finally:
        if bar is not None:
            bar.close()
        if log is not None:
            log.close()
    if not args.quiet:
        total = counts["done"] + counts["skipped"] + counts["failed"]
        print(f"{PROGRAM}: {total} pages: {counts['done']} done, {counts['skipped']} skipped, {counts['failed']} failed; "
              f"{counts['lines']} lines, {counts['characters']} characters; {time.monotonic() - began:.1f} s",
              file=sys.stderr, flush=True)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())

"""python3 -m brenvik.batch: each page's folder holds what the module writes
for it; failing pages are named and the others go on; one process, two
processes and a Dask cluster of two workers give the same folders."""
import contextlib
import faulthandler
import io
import json
import os
import re
import signal
import time
import subprocess
import sys

import pytest

import brenvik
from brenvik import batch as batch_module
from conftest import files_in, kaltrop_program, text_page, write_page

TIMEOUT = 120
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # tornado's, under distributed


def batch(*args):
    """The batch as a program of its own."""
    return subprocess.run([sys.executable, "-m", "brenvik.batch", *map(str, args)], capture_output=True, text=True,
                          timeout=TIMEOUT)


def batch_here(capsys, *args):
    """The batch run in this process: its exit status and standard error."""
    capsys.readouterr()
    status = batch_module.main(list(map(str, args)))
    return status, capsys.readouterr().err


@contextlib.contextmanager
def watchdog():
    """Ends the whole run, with every thread's stack, should a cluster hang."""
    faulthandler.dump_traceback_later(TIMEOUT, exit=True, file=sys.__stderr__)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


SUMMARY = re.compile(r"brenvik\.batch: \d+ pages: \d+ done, \d+ skipped, \d+ failed; ")


def failures(stderr):
    """The batch's failure lines, without the summary at the end."""
    return sorted(line for line in stderr.splitlines()
                  if line.startswith("brenvik.batch: ") and not SUMMARY.match(line))


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """Good pages (both orientations), and those that fail: not a bitmap, no
    such file."""
    folder = tmp_path_factory.mktemp("pages")
    good = [write_page(folder / f"page{i}.bmp", text_page(400, 300, 3 + i, i), top_down=i % 2 == 1) for i in range(4)]
    (folder / "broken.bmp").write_bytes(b"BM, but not a bitmap")
    return good, [str(folder / "broken.bmp"), str(folder / "missing.bmp")]


def expected_folder(page, out, tmp_path):
    """What the module writes for the page, and the report naming its files."""
    stem = os.path.splitext(os.path.basename(page))[0]
    scratch = tmp_path / "expected" / stem
    scratch.mkdir(parents=True)
    loaded = brenvik.Page.from_file(page)
    loaded.write_pieces(scratch)
    return files_in(scratch), brenvik.report_json(loaded.report(f"{out}/{stem}/", path=page)).encode()


def test_each_page_gets_its_pieces_and_report(pages, tmp_path):
    good, _ = pages
    out = tmp_path / "out"
    result = batch("-q", "--out", out, "--boxes", "--jobs", 2, *good)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert sorted(os.listdir(out)) == ["page0", "page1", "page2", "page3"]
    for page in good:
        pieces, report = expected_folder(page, out, tmp_path)
        folder = files_in(out / os.path.basename(page)[:-4])
        assert folder.pop("boxes.json") == report
        assert folder == pieces
        assert len(pieces) > len(json.loads(report)["lines"]) > 0


@pytest.fixture(scope="module")
def local_runs(pages, tmp_path_factory):
    """Every page, good and bad, with --boxes, on one process and on two."""
    good, bad = pages
    out = tmp_path_factory.mktemp("local")
    runs = {}
    for jobs in ["1", "2"]:
        with contextlib.redirect_stderr(io.StringIO()) as stderr:
            status = batch_module.main(["--out", str(out / jobs), "--boxes", "--jobs", jobs, *good, *bad])
        runs[jobs] = (status, stderr.getvalue(), out / jobs)
    return runs


def test_failing_pages_are_named_and_the_rest_go_on(pages, local_runs):
    good, (broken, missing) = pages
    for jobs, (status, stderr, out) in local_runs.items():
        assert status == 1
        lines = failures(stderr)
        assert len(lines) == 2, stderr
        assert lines[0].startswith(f"brenvik.batch: {broken}: not a bitmap: "), lines
        assert lines[1] == f"brenvik.batch: {missing}: cannot open: No such file or directory"
        assert sorted(os.listdir(out)) == ["page0", "page1", "page2", "page3"]
    (_, one, out1), (_, two, out2) = local_runs.values()
    assert failures(one) == failures(two)
    assert files_in(out1) == {name: data.replace(str(out2).encode(), str(out1).encode())
                              for name, data in files_in(out2).items()}


def test_usage_errors_write_nothing(tmp_path, capsys):
    out = tmp_path / "out"
    cases = {"the following arguments are required": [], "--out": ["page.bmp"],
             "--jobs must be at least 1": ["--out", out, "--jobs", "0", "page.bmp"],
             "exclude each other": ["--out", out, "--jobs", "2", "--scheduler", "tcp://127.0.0.1:1", "page.bmp"],
             f"'a/p.bmp' and 'b/p.png' would both be cut into '{out}/p/'": ["--out", out, "a/p.bmp", "b/p.png"],
             "'pages/' has no name to make its folder of": ["--out", out, "pages/"]}
    for message, args in cases.items():
        with pytest.raises(SystemExit) as exited:
            batch_here(capsys, *args)
        assert exited.value.code == 2
        error = capsys.readouterr().err
        assert "usage: python3 -m brenvik.batch" in error and message in error, error
    assert not out.exists()
    assert batch_module.folder_of("out/", "a/b.c.bmp") == batch_module.folder_of("out", "b.c.png") == "out/b.c/"


@pytest.fixture(scope="module")
def cluster():
    """A Dask cluster of two worker processes on this machine, closed after."""
    try:
        import dask
        from distributed import LocalCluster
    except ImportError as e:
        pytest.skip(f"Dask's distributed is not importable ({e}); the cluster test does not run")
    # Workers forked from this process start in a second, not in the several
    # that spawning fresh interpreters takes.
    with watchdog(), dask.config.set({"distributed.worker.multiprocessing-method": "fork"}):
        local = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                             host="127.0.0.1", silence_logs=40)
    try:
        yield local
    finally:
        with watchdog():
            local.close()


def test_a_dask_cluster_gives_what_local_processes_give(pages, local_runs, cluster, tmp_path, capsys):
    good, bad = pages
    status, stderr = batch_here(capsys, "--out", tmp_path, "--boxes", "--scheduler", cluster.scheduler_address,
                                *good, *bad)
    local_status, local_stderr, local = local_runs["2"]
    assert status == local_status == 1
    assert failures(stderr) == failures(local_stderr)
    # The reports name the files under their own folder; all else is equal.
    assert files_in(tmp_path) == {name: data.replace(str(local).encode(), str(tmp_path).encode())
                                  for name, data in files_in(local).items()}
    # The cluster kept both workers.
    assert len(cluster.scheduler_info["workers"]) == 2
    if os.environ.get("KALTROP"):  # and kaltrop's batch wrote the same
        theirs = tmp_path.parent / (tmp_path.name + "-kaltrop")
        subprocess.run([os.environ["KALTROP"], "--out", str(theirs), "--boxes", *good, *bad], capture_output=True,
                       timeout=TIMEOUT)
        assert files_in(theirs) == {name: data.replace(str(tmp_path).encode(), str(theirs).encode())
                                    for name, data in files_in(tmp_path).items()}


def test_a_task_that_fails_on_the_cluster_is_named_and_the_rest_go_on(pages, tmp_path, capsys, monkeypatch):
    try:
        from distributed import LocalCluster
    except ImportError as e:
        pytest.skip(f"Dask's distributed is not importable ({e}); the cluster test does not run")
    good, _ = pages

    def lost(task, boxes=False):
        if task.page == good[1]:
            raise RuntimeError("the worker went away")
        return batch_module.Outcome(task.page, 1)

    monkeypatch.setattr(batch_module, "run_task", lost)  # workers in this process see it
    with watchdog(), LocalCluster(n_workers=1, processes=False, dashboard_address=":0", silence_logs=50) as local:
        status, stderr = batch_here(capsys, "--out", tmp_path, "--scheduler", local.scheduler_address, *good)
    assert status == 1
    assert failures(stderr) == [f"brenvik.batch: {good[1]}: RuntimeError: the worker went away"]


def test_a_timeout_left_by_the_dask_client_closing_is_not_reported():
    """A future that ended in a timeout nobody awaited (the client's closing
    handshake on a busy machine) prints nothing; other exceptions still do."""
    code = ("import asyncio, gc\n"
            "from brenvik import batch\n"
            "batch.quiet_closing_timeouts()\n"
            "def leave(error):\n"
            "    loop = asyncio.new_event_loop()\n"
            "    future = loop.create_future()\n"
            "    future.set_exception(error)\n"
            "    del future\n"
            "    gc.collect()\n"
            "    loop.close()\n"
            "leave(TimeoutError('Timeout'))\n"
            "leave(ValueError('still reported'))\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=TIMEOUT)
    assert result.returncode == 0, result.stderr
    assert "TimeoutError" not in result.stderr
    assert "ValueError: still reported" in result.stderr


@pytest.mark.parametrize("mode", [[], ["--robust"],
                                  ["--overlay", "--layout", "page", "--layout", "tsv", "--dpi", "200",
                                   "--max-pixels", "1000000"],
                                  ["--robust", "--overlay", "--no-pieces", "--layout", "hocr", "--page", "1"]],
                         ids=["exact", "robust", "overlay-layouts-reading", "robust-overlay-only"])
def test_kaltrop_batch_gives_the_same_folders(pages, tmp_path, mode):
    kaltrop = kaltrop_program()
    good, bad = pages
    ours = batch("-q", "--out", tmp_path / "ours", "--boxes", *mode, *good, *bad)
    theirs = subprocess.run([kaltrop, "-q", "--out", str(tmp_path / "theirs"), "--boxes", *mode, *good, *bad],
                            capture_output=True, text=True, timeout=TIMEOUT)
    assert theirs.returncode == ours.returncode == 1
    assert [line.split(": ", 1)[1] for line in failures(ours.stderr)] == sorted(
        line.split(": ", 1)[1] for line in theirs.stderr.splitlines() if line.startswith("kaltrop: "))
    # Byte for byte, but for the folder's name inside the reports.
    assert files_in(tmp_path / "ours") == {
        name: data.replace(str(tmp_path / "theirs").encode(), str(tmp_path / "ours").encode())
        for name, data in files_in(tmp_path / "theirs").items()}
    twins = ["--out", tmp_path / "twins", good[0], good[0]]
    assert batch(*twins).returncode == subprocess.run([kaltrop, *map(str, twins)], capture_output=True).returncode == 2


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_an_interrupt_cancels_the_rest_and_resume_completes_the_batch(pages, tmp_path, stop):
    good, _ = pages
    many = []
    for i in range(24):  # enough pages that the interrupt comes with pages still queued
        many.append(str(tmp_path / f"p{i:02}.bmp"))
        os.link(good[i % len(good)], many[-1])
    done = batch("-q", "--out", tmp_path / "whole", "--boxes", "--jobs", 2, *many)
    assert done.returncode == 0
    command = [sys.executable, "-m", "brenvik.batch", "--out", str(tmp_path / "out"), "--boxes", "--jobs", "2", *many]
    run = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
    # Interrupted once it has begun: its first folder (or temporary) appears.
    while not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out"):
        assert run.poll() is None, run.stderr.read()
        time.sleep(0.01)
    run.send_signal(stop)
    _, stderr = run.communicate(timeout=TIMEOUT)
    assert run.returncode in (128 + stop, 0), stderr
    assert "Traceback" not in stderr
    out = tmp_path / "out"
    assert not [name for name in os.listdir(out) if name.startswith(".brenvik-")]
    whole = files_in(tmp_path / "whole")
    for folder in os.listdir(out):  # each folder there is whole
        assert files_in(out / folder) == {name: data.replace(str(tmp_path / "whole").encode(), str(out).encode())
                                          for name, data in files_in(tmp_path / "whole" / folder).items()}
    resumed = subprocess.run(command + ["--resume"], capture_output=True, text=True, timeout=TIMEOUT)
    assert resumed.returncode == 0, resumed.stderr
    assert re.search(r"24 pages: \d+ done, \d+ skipped, 0 failed", resumed.stderr), resumed.stderr
    assert len(os.listdir(out)) == 24
    assert files_in(out) == {name: data.replace(str(tmp_path / "whole").encode(), str(out).encode())
                             for name, data in whole.items()}


def test_a_page_folder_is_flushed_before_its_rename_and_reports_go_in_place_whole(pages, tmp_path, monkeypatch):
    good, _ = pages
    events = []
    real_fsync, real_rename = os.fsync, os.rename
    monkeypatch.setattr(os, "fsync", lambda fd: events.append(("fsync", os.readlink(f"/proc/self/fd/{fd}")))
                        or real_fsync(fd))
    monkeypatch.setattr(os, "rename", lambda a, b: events.append(("rename", str(b))) or real_rename(a, b))
    task = batch_module.plan([good[0]], str(tmp_path / "out"))[0]
    assert batch_module.run_task(task, boxes=True).error is None
    final = str(tmp_path / "out" / "page0")
    renamed = events.index(("rename", final))
    flushed = {os.path.basename(path) for kind, path in events[:renamed] if kind == "fsync"}
    assert set(os.listdir(final)) <= flushed and "boxes.json" in flushed
    assert ("fsync", str(tmp_path / "out")) in events[renamed:]  # the rename itself
    monkeypatch.undo()

    # The report replaces an older file whole and leaves no temporary; a
    # device is written in place; a folder is refused.
    page = brenvik.Page.from_file(good[0])
    report = tmp_path / "report.json"
    report.write_bytes(b"an older report, longer than nothing")
    page.write_report(report)
    assert report.read_bytes() == brenvik.report_json(page.report()).encode()
    page.write_report("/dev/null")
    with pytest.raises(IsADirectoryError):
        page.write_report(tmp_path / "out")
    assert sorted(os.listdir(tmp_path)) == ["out", "report.json"]


def test_a_worker_ended_while_it_starts_dies_quietly():
    # A worker forked by the batch gets SIGTERM before its start-up has set
    # its own actions: it must end by the signal, not by the handler it copied
    # from the main process (a KeyboardInterrupt and a traceback).
    script = """if True:
        import os, signal, time
        from brenvik import batch
        def terminated(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGTERM, terminated)
        blocked = batch._block_stops()
        pid = os.fork()
        if pid == 0:
            os.kill(os.getpid(), signal.SIGTERM)
            time.sleep(0.1)
            batch._worker_start()
            time.sleep(10)
            os._exit(0)
        batch._unblock_stops(blocked)
        _, status = os.waitpid(pid, 0)
        print(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM)
    """
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=TIMEOUT)
    assert (result.stdout, result.stderr) == ("True\n", "")

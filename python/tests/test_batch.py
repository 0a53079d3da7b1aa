"""python3 -m brenvik.batch: each page's folder holds what the module writes
for it; failing pages are named and the others go on; one process, two
processes and a Dask cluster of two workers give the same folders."""
import contextlib
import faulthandler
import io
import json
import os
import shutil
import subprocess
import sys

import pytest

import brenvik
from brenvik import batch as batch_module
from conftest import files_in, text_page, write_page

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


def failures(stderr):
    """The failure lines, without the summary line."""
    return sorted(line for line in stderr.splitlines()[:-1] if line.startswith("brenvik.batch: "))


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """Good pages (both orientations), and those that fail: not a bitmap, no
    such file, and a second page of the same stem."""
    folder = tmp_path_factory.mktemp("pages")
    good = [write_page(folder / f"page{i}.bmp", text_page(400, 300, 3 + i, i), top_down=i % 2 == 1) for i in range(4)]
    (folder / "broken.bmp").write_bytes(b"BM, but not a bitmap")
    (folder / "again").mkdir()
    twin = write_page(folder / "again" / "page1.bmp", text_page(100, 80, 1, 9))
    return good, [str(folder / "broken.bmp"), str(folder / "missing.bmp"), twin]


def expected_folder(page, out, tmp_path):
    """What the module writes for the page, and the report naming its files."""
    stem = os.path.splitext(os.path.basename(page))[0]
    scratch = tmp_path / "expected" / stem
    scratch.mkdir(parents=True)
    loaded = brenvik.Page.from_file(page)
    loaded.write_pieces(scratch)
    return files_in(scratch), loaded.report(os.path.join(str(out), stem, ""), path=page)


def test_each_page_gets_its_pieces_and_report(pages, tmp_path):
    good, _ = pages
    out = tmp_path / "out"
    result = batch("--out", out, "--boxes", "--jobs", 2, *good)
    assert result.returncode == 0, result.stderr
    assert result.stderr.splitlines()[-1] == f"brenvik.batch: 4 of 4 pages segmented into {out}, 0 failed"
    assert sorted(os.listdir(out)) == ["page0", "page1", "page2", "page3"]
    for page in good:
        pieces, report = expected_folder(page, out, tmp_path)
        folder = files_in(out / os.path.basename(page)[:-4])
        assert json.loads(folder.pop("boxes.json")) == report
        assert folder == pieces
        assert len(pieces) > len(report["lines"]) > 0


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
    good, (broken, missing, twin) = pages
    for jobs, (status, stderr, out) in local_runs.items():
        assert status == 1
        lines = failures(stderr)
        assert len(lines) == 3, stderr
        assert f"brenvik.batch: {broken}: '{broken}': not a bitmap" in "\n".join(lines)
        assert f"brenvik.batch: {missing}: '{missing}': cannot open" in "\n".join(lines)
        assert f"brenvik.batch: {twin}: its folder page1 is already that of {good[1]}" in lines
        assert stderr.splitlines()[-1] == f"brenvik.batch: 4 of 7 pages segmented into {out}, 3 failed"
        assert sorted(os.listdir(out)) == ["page0", "page1", "page2", "page3"]
    (_, one, out1), (_, two, out2) = local_runs.values()
    assert failures(one) == failures(two)
    assert files_in(out1) == {name: data.replace(str(out2).encode(), str(out1).encode())
                              for name, data in files_in(out2).items()}


def test_usage_errors(tmp_path, capsys):
    for args in [[], ["page.bmp"], ["--out", tmp_path, "--jobs", "0", "page.bmp"],
                 ["--out", tmp_path, "--jobs", "2", "--scheduler", "tcp://127.0.0.1:1", "page.bmp"]]:
        with pytest.raises(SystemExit) as exited:
            batch_here(capsys, *args)
        assert exited.value.code == 2
    assert "usage: python3 -m brenvik.batch" in capsys.readouterr().err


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
    assert stderr.splitlines()[-1] == f"brenvik.batch: 3 of 4 pages segmented into {tmp_path}, 1 failed"


def test_kaltrop_batch_gives_the_same_folders(pages, tmp_path):
    kaltrop = os.environ.get("KALTROP") or shutil.which("kaltrop")
    if not kaltrop or "--out" not in subprocess.run([kaltrop, "--help"], capture_output=True, text=True).stdout:
        pytest.skip("kaltrop has no batch mode yet")
    good, bad = pages
    ours = batch("--out", tmp_path / "ours", "--boxes", *good, *bad)
    theirs = subprocess.run([kaltrop, "--out", str(tmp_path / "theirs"), "--boxes", *good, *bad], capture_output=True,
                            text=True, timeout=TIMEOUT)
    assert theirs.returncode == ours.returncode == 1
    ours_files = files_in(tmp_path / "ours")
    theirs_files = files_in(tmp_path / "theirs")
    assert ours_files.keys() == theirs_files.keys()
    for name, data in ours_files.items():
        if name.endswith("boxes.json"):
            mine = json.loads(data.replace(str(tmp_path / "ours").encode(), str(tmp_path / "theirs").encode()))
            assert mine == json.loads(theirs_files[name]), name
        else:
            assert data == theirs_files[name], name

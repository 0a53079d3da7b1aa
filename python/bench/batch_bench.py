"""Pages per second of python3 -m brenvik.batch: one local process, two, and a
Dask LocalCluster of two single-threaded worker processes, on generated 300 dpi
A4 pages (about 2800 pieces each); then the cost of a task itself, on small
pages, local against Dask.

    PYTHONPATH=build/default/python python3 python/bench/batch_bench.py [PAGES] [SMALL]

Every run is the batch as a program of its own (its start included), writing
into a fresh folder; the cluster is started before its runs and not timed.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

import brenvik
from boxes_bench import a4_page


def run(pages, out, *options):
    start = time.perf_counter()
    result = subprocess.run([sys.executable, "-m", "brenvik.batch", "--out", out, *options, *pages],
                            capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"batch failed: {result.stderr}")
    shutil.rmtree(out)
    return seconds


def best(pages, folder, *options, repeats=3):
    return min(run(pages, os.path.join(folder, "out"), *options) for _ in range(repeats))


def spin(n):
    total = 0
    for i in range(n):
        total += i
    return total


def machine_scaling():
    """What two processes of plain CPU work get here against one: on a machine
    whose cores others use too, the most any batch can show."""
    def run(jobs):
        start = time.perf_counter()
        with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
            list(pool.map(spin, [2_000_000] * 8))
        return time.perf_counter() - start
    return min(run(1) for _ in range(2)) / min(run(2) for _ in range(2))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 16
    small = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    from distributed import LocalCluster

    with tempfile.TemporaryDirectory() as folder:
        a4 = []
        for i in range(count):
            a4.append(os.path.join(folder, f"a4-{i}.bmp"))
            brenvik.Page.from_array(a4_page(seed=i)).write_bmp(a4[-1])
        tiny = []
        for i in range(small):
            tiny.append(os.path.join(folder, f"small-{i}.bmp"))
            brenvik.Page.from_array(a4_page(seed=i)[150:250, :400]).write_bmp(tiny[-1])

        print(f"{count} A4 pages, {os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f}, "
              f"output in {folder}")
        print(f"  plain CPU work on 2 processes here: x{machine_scaling():.2f} of 1")
        one = best(a4, folder, "--jobs", "1")
        two = best(a4, folder, "--jobs", "2")
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                               host="127.0.0.1", silence_logs=40)
        try:
            address = cluster.scheduler_address
            dask = best(a4, folder, "--scheduler", address)
            # The cost of a task: the time a page adds, from small pages (a
            # quarter of them, then all), which leaves out the start.
            quarter = small // 4
            local_slope = (best(tiny, folder, "--jobs", "2") - best(tiny[:quarter], folder, "--jobs", "2")) / (
                small - quarter)
            dask_slope = (best(tiny, folder, "--scheduler", address) -
                          best(tiny[:quarter], folder, "--scheduler", address)) / (small - quarter)
        finally:
            cluster.close()
        for name, seconds in [("local, 1 process", one), ("local, 2 processes", two),
                              ("Dask LocalCluster, 2 workers", dask)]:
            print(f"  {name:30} {seconds:6.2f} s  {count / seconds:5.2f} pages/s  x{one / seconds:.2f}")
        print(f"  Dask against 2 local processes: {1e3 * (dask - two) / count:+.1f} ms a page")
        print(f"small pages (400 x 100), time each adds: 2 local processes {1e3 * local_slope:.2f} ms, "
              f"Dask {1e3 * dask_slope:.2f} ms: {1e3 * (dask_slope - local_slope):+.2f} ms a task")


if __name__ == "__main__":
    main()

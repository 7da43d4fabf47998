"""A folder resized through a Dask cluster (tolvex.dask.resize_folder) against tolvex-resize -j on
the same CPUs and the same files, with the outputs compared byte for byte.

    taskset -c 0-3 env PYTHONPATH=build/python/package:tests/python \\
        /usr/bin/python3 bench/dask_vs_command.py build/tools/tolvex-resize [FILES] [REPEATS]

The CPUs are the ones the process may run on (taskset); the cluster's worker processes inherit
them. Prints the median wall time of each and their ratio."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from distributed import Client, LocalCluster

import tolvex
import tolvex.dask
from image_files import pattern, write_png


def make_inputs(command, folder, count):
    """JPEG photos of 1600 x 1200, encoded by the command from PNGs."""
    os.makedirs(folder)
    pngs = os.path.join(folder, "png")
    os.makedirs(pngs)
    rng = np.random.default_rng(1)
    for i in range(count):
        image = pattern(1200, 1600, 3, seed=int(rng.integers(1 << 30)))
        write_png(os.path.join(pngs, f"{i:04}.png"), image, level=1)
    subprocess.run([command, "--quiet", "--scale", "1", "-q", "90", "--format", "jpg", "-o",
                    folder, pngs], check=True)
    shutil.rmtree(pngs)


def timed(run):
    start = time.monotonic()
    run()
    return time.monotonic() - start


def outputs(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}


def main():
    command = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    cpus = len(os.sched_getaffinity(0))
    options = ["--fit", "800"]
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "photos")
        make_inputs(command, source, count)
        command_out, dask_out = os.path.join(scratch, "command"), os.path.join(scratch, "dask")

        def by_command():
            shutil.rmtree(command_out, ignore_errors=True)
            subprocess.run([command, "--quiet", *options, "-j", str(cpus), "-o", command_out,
                            source], check=True)

        with LocalCluster(n_workers=cpus, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None,
                          local_directory=os.path.join(scratch, "dask-space")) as cluster, \
                Client(cluster) as client:
            # One engine thread a worker: the cluster's processes share the CPUs as the
            # command's files do.
            client.run(tolvex.set_threads, 1)

            def by_dask():
                shutil.rmtree(dask_out, ignore_errors=True)
                report = tolvex.dask.resize_folder(client, source, dask_out, fit=800)
                assert not report.failed, report.failed

            by_dask()  # the workers import tolvex once
            command_times, dask_times = [], []
            for _ in range(repeats):
                command_times.append(timed(by_command))
                dask_times.append(timed(by_dask))
        same = outputs(command_out) == outputs(dask_out)
    command_median = statistics.median(command_times)
    dask_median = statistics.median(dask_times)
    print(f"{count} JPEGs of 1600 x 1200, --fit 800, {cpus} CPUs, median of {repeats}")
    print(f"  tolvex-resize -j {cpus}:                 {command_median:.2f} s")
    print(f"  Dask, {cpus} worker processes x 1 thread: {dask_median:.2f} s "
          f"({dask_median / command_median:.2f}x)")
    print(f"  outputs byte-identical: {same}")
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()

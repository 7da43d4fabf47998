"""tolvex.resize against cv2.resize on one 4000 x 3000 RGBA image, in one run: the median of
several calls each, for reductions and an enlargement, both libraries on every core and then
both on one thread.
    PYTHONPATH=build/python/package /usr/bin/python3 bench/python_vs_opencv.py [REPEATS]
(python3-opencv; OMP_WAIT_POLICY=passive on virtual machines, as for make bench)."""

import statistics
import sys
import time

import cv2
import numpy as np

import tolvex

REPEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 11
IMAGE = np.random.default_rng(7).integers(0, 256, (3000, 4000, 4), np.uint8)
# (label, size, OpenCV's interpolation for the same kind of scaling)
SIZES = [
    ("reduce to 1000x750", (1000, 750), cv2.INTER_AREA),
    ("reduce to 2667x2000", (2667, 2000), cv2.INTER_AREA),
    ("enlarge to 5000x3750", (5000, 3750), cv2.INTER_LINEAR),
]


def median_ms(call):
    call()
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


cores = tolvex.threads()
print(f"4000x3000x4 uint8, median of {REPEATS}; OpenCV {cv2.__version__}")
print(f"{'case':24} {'threads':>7} {'tolvex ms':>10} {'cv2 ms':>10} {'tolvex/cv2':>11}")
for threads in (cores, 1):
    tolvex.set_threads(threads)
    cv2.setNumThreads(threads)
    for label, size, interpolation in SIZES:
        ours = median_ms(lambda: tolvex.resize(IMAGE, size))
        theirs = median_ms(lambda: cv2.resize(IMAGE, size, interpolation=interpolation))
        print(f"{label:24} {threads:7} {ours:10.2f} {theirs:10.2f} {ours / theirs:11.2f}")

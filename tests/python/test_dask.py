"""A folder through a Dask cluster of three worker processes on this machine (loopback only):
every output is the command's, and a worker killed mid-run loses nothing and leaves nothing."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import tolvex
import tolvex.dask
from image_files import pattern, run_command, write_jpeg, write_png, write_pnm

distributed = pytest.importorskip("distributed")

FILES = 50


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """50 small images of three formats, a text file among them, and the command's outputs."""
    root = tmp_path_factory.mktemp("folder")
    source = root / "photos"
    source.mkdir()
    rng = np.random.default_rng(7)
    for i in range(FILES):
        height, width = (int(n) for n in rng.integers(24, 90, 2))
        image = pattern(height, width, [1, 3, 4][i % 3], seed=i)
        if i % 5 == 0:
            write_pnm(source / f"{i:02}.ppm", image if image.ndim == 2 else image[:, :, :3])
        elif i % 5 == 1:
            write_jpeg(source / f"{i:02}.jpg", image if image.ndim == 2 else image[:, :, :3])
        else:
            write_png(source / f"{i:02}.png", image)
    (source / "notes.txt").write_text("not an image\n")
    expected = {}
    for options in (["--fit", "40"], ["--size", "300x200", "--png-level", "9", "-q", "97"]):
        out = root / ("expected" + "".join(options))
        ran = run_command(*options, "-o", out, source)
        assert ran.returncode == 0, ran.stderr
        expected[tuple(options)] = {p.name: p.read_bytes() for p in out.iterdir()}
        assert len(expected[tuple(options)]) == FILES
    return root, expected


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(
        n_workers=3, threads_per_worker=2, processes=True, host="127.0.0.1",
        dashboard_address=None, local_directory=str(tmp_path_factory.mktemp("dask")))
    with cluster, distributed.Client(cluster) as client:
        yield client


def outputs(folder):
    return {name: (folder / name).read_bytes() for name in os.listdir(folder)}


def test_a_folder_on_the_cluster_is_the_commands(folder, client):
    root, expected = folder
    report = tolvex.dask.resize_folder(client, root / "photos", root / "out", fit=40)
    assert outputs(root / "out") == expected[("--fit", "40")]
    assert (len(report.written), report.failed) == (FILES, [])
    assert report.skipped == [str(root / "photos" / "notes.txt")]
    assert str(report).startswith(f"{FILES} written, 0 failed, 1 skipped in ")


def test_a_worker_killed_mid_run_loses_nothing(folder, client):
    root, expected = folder
    out = root / "after-kill"
    pids = client.run(os.getpid)
    killed = {}

    def kill_a_busy_worker():
        # Once a few files are written, a worker with tasks in hand is killed outright.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if out.exists() and len(os.listdir(out)) >= 8:
                busy = [w for w, keys in client.processing().items() if keys and w in pids]
                if busy:
                    killed["written before"] = len(os.listdir(out))
                    os.kill(pids[busy[0]], signal.SIGKILL)
                    return
            time.sleep(0.002)

    killer = threading.Thread(target=kill_a_busy_worker)
    killer.start()
    report = tolvex.dask.resize_folder(client, root / "photos", out, size=(300, 200),
                                       png_level=9, quality=97)
    killer.join()
    assert killed, "no worker was killed"
    assert killed["written before"] < FILES, "the run was over before the kill"
    assert (len(report.written), report.failed) == (FILES, [])
    # Every output right, and nothing else: no partial file, no temporary file.
    assert outputs(out) == expected[("--size", "300x200", "--png-level", "9", "-q", "97")]
    # The nanny started a new worker in the killed one's place.
    client.wait_for_workers(3, timeout=30)


def test_errors_come_back_in_the_report(folder, client, tmp_path):
    root, _ = folder
    (tmp_path / "photos").mkdir()
    whole = (root / "photos" / "02.png").read_bytes()
    (tmp_path / "photos" / "cut.png").write_bytes(whole[: len(whole) // 2])
    (tmp_path / "photos" / "good.png").write_bytes(whole)
    report = tolvex.dask.resize_folder(client, tmp_path / "photos", tmp_path / "out", fit=10)
    assert report.failed == [(str(tmp_path / "photos" / "cut.png"),
                              f"{tmp_path / 'photos' / 'cut.png'}: truncated")]
    assert [r.destination for r in report.written] == [str(tmp_path / "out" / "good.png")]
    assert os.listdir(tmp_path / "out") == ["good.png"]
    with pytest.raises(TypeError, match="one of size, fit"):
        tolvex.dask.resize_folder(client, tmp_path / "photos", tmp_path / "out")

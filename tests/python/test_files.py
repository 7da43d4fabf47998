"""tolvex.resize_file and tolvex.read_image: the bytes tolvex-resize writes for the same options,
its reasons for the files it refuses, no file left by a killed process, and the GIL let go."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import tolvex
from image_files import (pattern, run_command, with_exif_orientation, write_jpeg,
                         write_png, write_pnm)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    rgba = pattern(29, 37, 4, seed=1)
    rgba[::3, ::2, 3] = 0  # clear pixels among opaque ones
    write_png(folder / "rgba.png", rgba)
    write_png(folder / "rgb.png", pattern(48, 64, 3, seed=2))
    write_png(folder / "grey.png", pattern(21, 33, 1, seed=3))
    write_pnm(folder / "photo.ppm", pattern(40, 50, 3, seed=4))
    write_pnm(folder / "grey.pgm", pattern(30, 20, 1, seed=5))
    write_jpeg(folder / "photo.jpg", pattern(60, 80, 3, seed=6))
    (folder / "turned.jpg").write_bytes(
        with_exif_orientation((folder / "photo.jpg").read_bytes(), 6))
    return folder


# name, input, output's extension, resize_file's keywords, the command's options
CASES = [
    ("box to PNG", "rgba.png", ".png", dict(fit=(20, 20)), ["--fit", "20x20"]),
    ("square box, alpha onto a background", "rgba.png", ".jpg",
     dict(fit=16, background=(0, 64, 128)), ["--fit", "16", "--background", "004080"]),
    ("numpy width, quality", "rgb.png", ".jpg", dict(width=np.int64(30), quality=75),
     ["--width", "30", "-q", "75"]),
    ("height enlarging grey", "grey.png", ".png", dict(height=50), ["--height", "50"]),
    ("box with a free side", "photo.ppm", ".png", dict(fit=(30, None)), ["--fit", "30x"]),
    ("percentage", "photo.ppm", ".png", dict(scale="50%"), ["--scale", "50%"]),
    ("decimal scale", "photo.jpg", ".jpg", dict(scale=0.3), ["--scale", "0.3"]),
    ("whole scale, PNG level", "rgb.png", ".png", dict(scale=2, png_level=9),
     ["--scale", "2", "--png-level", "9"]),
    ("JPEG 4:4:4, progressive", "photo.ppm", ".jpg",
     dict(fit=40, subsampling="444", progressive=True), ["--fit", "40", "--subsampling", "444",
                                                         "--progressive"]),
    ("lossless WebP keeping alpha", "rgba.png", ".webp", dict(width=25, lossless=True),
     ["--width", "25", "--lossless"]),
    ("lossy WebP", "photo.jpg", ".webp", dict(width=25, quality=60), ["--width", "25", "-q", "60"]),
    ("TIFF", "grey.png", ".tif", dict(zoom=0.8), ["--zoom", "0.8"]),
    ("AVIF", "photo.ppm", ".avif", dict(scale="25%", quality=70), ["--scale", "25%", "-q", "70"]),
    ("exact size, blank edges", "photo.jpg", ".png",
     dict(size=(np.int32(41), 17), edges="blank"), ["--size", "41x17", "--edges", "blank"]),
    ("zoom factor", "rgb.png", ".png", dict(zoom=1.7), ["--zoom", "1.7"]),
    ("numpy float32 zoom", "rgb.png", ".png", dict(zoom=np.float32(0.45)), ["--zoom", "0.45"]),
    ("steps out", "rgba.png", ".png", dict(steps=-3), ["--steps", "---"]),
    ("steps as keys", "rgba.png", ".png", dict(steps="++-"), ["--steps", "++-"]),
    ("no enlargement", "grey.pgm", ".png", dict(width=500, enlarge=False),
     ["--width", "500", "--no-enlarge"]),
    ("turned upright", "turned.jpg", ".jpg", dict(fit=30), ["--fit", "30"]),
    ("kept as stored", "turned.jpg", ".jpg", dict(fit=30, rotate=False),
     ["--fit", "30", "--no-rotate"]),
    ("metadata stripped", "turned.jpg", ".png", dict(scale="0.5", strip=True),
     ["--scale", "0.5", "--strip"]),
]


@pytest.mark.parametrize("source, extension, keywords, options", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_same_bytes_as_the_command(inputs, tmp_path, source, extension, keywords, options):
    ours, theirs = tmp_path / ("ours" + extension), tmp_path / ("theirs" + extension)
    result = tolvex.resize_file(inputs / source, ours, **keywords)
    ran = run_command(*options, inputs / source, theirs)
    assert ran.returncode == 0, ran.stderr
    assert ours.read_bytes() == theirs.read_bytes()
    assert result.written and result.destination == str(ours)
    pixels, _ = tolvex.read_image(ours, rotate=False)
    assert result.output_size == (pixels.shape[1], pixels.shape[0])
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([ours.name, theirs.name])


def test_result_sizes_and_an_existing_file_kept(inputs, tmp_path):
    out = tmp_path / "turned.png"
    result = tolvex.resize_file(str(inputs / "turned.jpg"), os.fsencode(out), width=15)
    # Stored 80 x 60 and turned a quarter: 60 x 80 upright, so 15 wide is 20 tall.
    assert (result.input_size, result.output_size) == ((60, 80), (15, 20))
    before = out.read_bytes()
    kept = tolvex.resize_file(inputs / "rgb.png", out, width=15, replace=False)
    assert not kept.written and out.read_bytes() == before


def test_read_image_gives_rgba_upright_and_the_metadata(inputs):
    stored = pattern(40, 50, 3, seed=4)
    pixels, metadata = tolvex.read_image(inputs / "photo.ppm")
    assert pixels.shape == (40, 50, 4) and pixels.flags.c_contiguous
    assert np.array_equal(pixels[:, :, :3], stored) and (pixels[:, :, 3] == 255).all()
    assert metadata == dict(format="PNM", icc_profile=None, exif=None, xmp=None, orientation=1,
                            grey=False)

    plain, _ = tolvex.read_image(inputs / "photo.jpg")
    upright, turned = tolvex.read_image(inputs / "turned.jpg")
    as_stored, _ = tolvex.read_image(inputs / "turned.jpg", rotate=False)
    assert turned["orientation"] == 6 and turned["exif"].startswith(b"II*\0")
    assert np.array_equal(as_stored, plain)
    # Orientation 6: the stored picture is turned clockwise to stand upright.
    assert np.array_equal(upright, np.rot90(plain, k=-1))
    grey, metadata = tolvex.read_image(inputs / "grey.png")
    assert metadata["grey"] and (grey[:, :, 0] == grey[:, :, 2]).all()


def test_arrays_from_read_image_scale_as_the_file_does(inputs, tmp_path):
    pixels, _ = tolvex.read_image(inputs / "rgba.png")
    tolvex.resize_file(inputs / "rgba.png", tmp_path / "out.png", size=(23, 11))
    scaled, _ = tolvex.read_image(tmp_path / "out.png")
    assert np.array_equal(tolvex.resize(pixels, (23, 11), edges="extend"), scaled)


# name, source (in the inputs folder) or bytes to write, destination in the test's folder
FILE_ERRORS = [
    ("missing input", "missing.png", "out.png"),
    ("not an image", b"plain text\n", "out.png"),
    ("truncated", "cut", "out.png"),
    ("missing output folder", "rgb.png", "no/such/folder/out.png"),
]


@pytest.mark.parametrize("source, destination", [e[1:] for e in FILE_ERRORS],
                         ids=[e[0] for e in FILE_ERRORS])
def test_file_errors_give_the_commands_reason(inputs, tmp_path, source, destination):
    if isinstance(source, bytes):
        (tmp_path / "given.png").write_bytes(source)
        source = tmp_path / "given.png"
    elif source == "cut":
        whole = (inputs / "rgb.png").read_bytes()
        (tmp_path / "cut.png").write_bytes(whole[: len(whole) // 2])
        source = tmp_path / "cut.png"
    else:
        source = inputs / source
    destination = tmp_path / destination
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(tolvex.ImageError) as raised:
        tolvex.resize_file(source, destination, fit=10)
    assert isinstance(raised.value, ValueError)
    ran = run_command("--fit", "10", source, destination)
    assert ran.returncode == 1
    assert ran.stderr.strip() == "tolvex-resize: " + str(raised.value)
    assert sorted(os.listdir(tmp_path)) == before


def test_the_pixel_budget_refuses_as_the_commands(inputs, tmp_path, monkeypatch):
    # rgb.png is 64 x 48 = 3072 pixels.
    for keywords, variable in ((dict(max_pixels=3071), None), (dict(), "3071")):
        if variable:
            monkeypatch.setenv("TOLVEX_MAX_PIXELS", variable)
        with pytest.raises(tolvex.ImageError) as raised:
            tolvex.resize_file(inputs / "rgb.png", tmp_path / "out.png", fit=10, **keywords)
        ran = run_command("--fit", "10", "--max-pixels", "3071", inputs / "rgb.png",
                          tmp_path / "out.png")
        assert ran.stderr.strip() == "tolvex-resize: " + str(raised.value)
        assert "too large (64 x 48)" in str(raised.value)
    tolvex.resize_file(inputs / "rgb.png", tmp_path / "out.png", fit=10, max_pixels=3072)
    monkeypatch.setenv("TOLVEX_MAX_PIXELS", "many")
    with pytest.raises(ValueError, match="TOLVEX_MAX_PIXELS: 'many'"):
        tolvex.resize_file(inputs / "rgb.png", tmp_path / "out.png", fit=10)


# name, keywords, the error, words of its message, the command's options for the same (None
# when the command has no such form)
OPTION_ERRORS = [
    ("no size", dict(), TypeError, "one of size, fit", None),
    ("two sizes", dict(fit=10, width=10), TypeError, "not 2 of them", None),
    ("zero quality", dict(fit=10, quality=0), ValueError, "quality: '0' is not a whole number",
     ["--fit", "10", "-q", "0"]),
    ("quality as text", dict(fit=10, quality="90"), TypeError, "whole number", None),
    ("fractional width", dict(width=2.5), TypeError, "whole number", None),
    ("empty box", dict(fit="0x"), ValueError, "fit: '0x' is not a box", ["--fit", "0x"]),
    ("scale of many places", dict(scale=1 / 3), ValueError, "up to 9 decimal places",
     ["--scale", repr(1 / 3)]),
    ("zero zoom", dict(zoom=0), ValueError, "zoom:", ["--zoom", "0"]),
    ("zoom as a flag", dict(zoom=True), TypeError, "number", None),
    ("steps of other keys", dict(steps="+x"), ValueError, "only + (zoom in)", ["--steps", "+x"]),
    ("unknown edges", dict(fit=10, edges="wrap"), ValueError, "edges: 'wrap'",
     ["--fit", "10", "--edges", "wrap"]),
    ("short background", dict(fit=10, background="fff"), ValueError, "background:",
     ["--fit", "10", "--background", "fff"]),
    ("background past 255", dict(fit=10, background=(0, 0, 256)), TypeError, "0 to 255", None),
    ("PNG level past 9", dict(fit=10, png_level=10), ValueError, "png_level: '10'",
     ["--fit", "10", "--png-level", "10"]),
    ("unknown subsampling", dict(fit=10, subsampling="411"), ValueError, "subsampling: '411'",
     ["--fit", "10", "--subsampling", "411"]),
]


@pytest.mark.parametrize("keywords, error, words, option", [e[1:] for e in OPTION_ERRORS],
                         ids=[e[0] for e in OPTION_ERRORS])
def test_option_errors_name_the_keyword(inputs, tmp_path, keywords, error, words, option):
    with pytest.raises(error) as raised:
        tolvex.resize_file(inputs / "rgb.png", tmp_path / "out.png", **keywords)
    assert words in str(raised.value)
    assert not isinstance(raised.value, tolvex.ImageError)
    if option is not None:
        # The command refuses the same value for the same reason.
        ran = run_command(*option, inputs / "rgb.png", tmp_path / "out.png")
        reason = str(raised.value).split(": ", 1)[1]
        assert ran.returncode == 2 and reason in ran.stderr
    assert list(tmp_path.iterdir()) == []


def test_unknown_extension_is_refused_before_reading(tmp_path):
    with pytest.raises(ValueError, match=r"out\.bmp: unknown extension '\.bmp' \(write \.png"):
        tolvex.resize_file(tmp_path / "missing.png", tmp_path / "out.bmp", fit=10)


def writing_into(pid, folder):
    """Whether the process holds a file of `folder` open that has no name yet, or a hidden
    temporary file is there."""
    if any(name.startswith(".") for name in os.listdir(folder)):
        return True
    unnamed = os.path.realpath(folder) + "/#"
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for descriptor in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{descriptor}").startswith(unnamed):
                return True
        except OSError:
            pass
    return False


@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGTERM],
                         ids=["SIGKILL", "SIGTERM"])
def test_a_process_killed_mid_write_leaves_no_file(inputs, tmp_path, signal_number):
    # Large and stored uncompressed, so that writing and syncing the file takes a while.
    script = textwrap.dedent(f"""
        import tolvex
        tolvex.resize_file({str(inputs / "rgb.png")!r}, {str(tmp_path / "out" / "big.png")!r},
                           size=(4000, 3000), png_level=0)
    """)
    caught = False
    for _ in range(20):
        (tmp_path / "out").mkdir()
        child = subprocess.Popen([sys.executable, "-c", script], env=os.environ)
        while child.poll() is None and not writing_into(child.pid, tmp_path / "out"):
            time.sleep(0.0005)
        child.send_signal(signal_number)
        child.wait()
        left = os.listdir(tmp_path / "out")
        if child.returncode == -signal_number and left != ["big.png"]:
            caught = True
            assert left == []
            break
        (tmp_path / "out" / "big.png").unlink(missing_ok=True)
        (tmp_path / "out").rmdir()
    assert caught, "no write was caught in progress"


def test_ctrl_c_stops_a_file_and_leaves_nothing(inputs, tmp_path):
    script = textwrap.dedent(f"""
        import os, tolvex
        try:
            tolvex.resize_file({str(inputs / "rgb.png")!r}, {str(tmp_path / "out" / "big.png")!r},
                               size=(6000, 4500), png_level=0)
        except KeyboardInterrupt:
            print("interrupted", os.listdir({str(tmp_path / "out")!r}))
        else:
            print("finished")
    """)
    for _ in range(20):
        (tmp_path / "out").mkdir()
        child = subprocess.Popen([sys.executable, "-c", script], env=os.environ,
                                 stdout=subprocess.PIPE, text=True)
        while child.poll() is None and not writing_into(child.pid, tmp_path / "out"):
            time.sleep(0.0005)
        child.send_signal(signal.SIGINT)
        said = child.communicate()[0].strip()
        if said != "finished":
            assert (child.returncode, said) == (0, "interrupted []")
            return
        (tmp_path / "out" / "big.png").unlink()
        (tmp_path / "out").rmdir()
    pytest.fail("no write was caught in progress")


def bytes_being_written(folder):
    """The size of the file that this process is writing into `folder` (unnamed, or hidden
    under a temporary name), or 0."""
    unnamed = os.path.realpath(folder) + "/#"
    for descriptor in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{descriptor}").startswith(unnamed):
                return os.stat(f"/proc/self/fd/{descriptor}").st_size
        except OSError:
            pass
    hidden = [name for name in os.listdir(folder) if name.startswith(".")]
    return sum(os.stat(folder / name).st_size for name in hidden)


def test_ctrl_c_mid_stream_stops_the_file_and_the_next_call_works(inputs, tmp_path):
    # 81 MB of rows stored uncompressed, streamed band by band; Ctrl-C comes once the first
    # bands are in the file.
    out = tmp_path / "out"
    out.mkdir()
    interrupted = threading.Event()

    def interrupt_after_the_first_bands():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if bytes_being_written(out) > 1 << 20:
                interrupted.set()
                signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
                return
            time.sleep(0.001)

    watcher = threading.Thread(target=interrupt_after_the_first_bands)
    watcher.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            tolvex.resize_file(inputs / "rgb.png", out / "big.png", size=(6000, 4500),
                               png_level=0)
    finally:
        watcher.join()
    assert interrupted.is_set()
    # The call has ended, not only been given up on, and left nothing.
    assert [t for t in threading.enumerate() if t.name == "tolvex.resize_file"] == []
    assert os.listdir(out) == []
    # The same streamed path again, smaller, gives the command's bytes.
    result = tolvex.resize_file(inputs / "rgb.png", out / "big.png", size=(300, 225))
    ran = run_command("--size", "300x225", inputs / "rgb.png", tmp_path / "theirs.png")
    assert ran.returncode == 0, ran.stderr
    assert result.written and os.listdir(out) == ["big.png"]
    assert (out / "big.png").read_bytes() == (tmp_path / "theirs.png").read_bytes()


def test_the_gil_is_released_while_a_file_is_resized(inputs, tmp_path):
    # With the switch interval this long, another thread runs only where the file's thread
    # lets the GIL go itself.
    ticks, stop = [0], threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    def resize():
        before = ticks[0]
        tolvex.resize_file(inputs / "rgb.png", tmp_path / "big.png", size=(3000, 2000))
        ticks.append(ticks[0] - before)
        stop.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        threads = [threading.Thread(target=tick), threading.Thread(target=resize)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert ticks[1] > 0


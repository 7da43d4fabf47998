"""The tolvex module: the C interface's bytes from numpy arrays of any layout, its errors, the
GIL released while the engine runs, and no references or memory kept."""

import gc
import os
import struct
import subprocess
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

import tolvex

# One record of capi_cases_dump: kind (0 resize, 1 zoom), palette (0 or 1), source width and
# height, destination width and height, zoom factor, transparent index.
RECORD = struct.Struct("=6IfI")
CASES = 800


def zoom_steps(index):
    """The zoom steps the dump gives case index (as whole_size_cases::ZoomSteps does)."""
    return index % 21 - 10


def read_cases(path):
    data = memoryview(open(path, "rb").read())
    offset, index = 0, 0
    while offset < len(data):
        kind, palette, sw, sh, dw, dh, factor, transparent = RECORD.unpack_from(data, offset)
        offset += RECORD.size
        entries = None
        if palette:
            entries = np.frombuffer(data, np.uint8, 1024, offset).reshape(256, 4)
            offset += 1024
        shape = (sh, sw) if palette else (sh, sw, 4)
        source = np.frombuffer(data, np.uint8, int(np.prod(shape)), offset).reshape(shape)
        offset += source.size
        expected = np.frombuffer(data, np.uint8, dw * dh * 4, offset).reshape(dh, dw, 4)
        offset += expected.size
        extended = np.frombuffer(data, np.uint8, dw * dh * 4, offset).reshape(dh, dw, 4)
        offset += extended.size
        yield dict(index=index, kind=kind, entries=entries, transparent=transparent,
                   source=source, size=(dw, dh), factor=factor, expected=expected,
                   extended=extended)
        index += 1


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    dump = os.environ.get("TOLVEX_CASES_DUMP")
    if not dump:
        pytest.skip("TOLVEX_CASES_DUMP names no capi_cases_dump program (CTest sets it)")
    path = tmp_path_factory.mktemp("cases") / "cases.bin"
    subprocess.run([dump, str(path), str(CASES)], check=True)
    return list(read_cases(path))


def scale(case, source, **keywords):
    """The case's call on source with the keywords given (a zoom's factor or steps, edges)."""
    if case["entries"] is not None:
        colours = (case["entries"], case["transparent"])
        if case["kind"] == 0:
            return tolvex.resize_palette(source, *colours, case["size"], **keywords)
        return tolvex.zoom_palette(source, *colours, **keywords)
    if case["kind"] == 0:
        return tolvex.resize(source, case["size"], **keywords)
    return tolvex.zoom(source, **keywords)


def layouts(source):
    """The same pixels as a C-contiguous array, with padded rows (read in place), every other
    row and third column of a larger array, Fortran-ordered, and flipped twice."""
    yield "contiguous", np.ascontiguousarray(source)
    padded = np.zeros((source.shape[0], source.shape[1] + 3) + source.shape[2:], np.uint8)
    padded[:, : source.shape[1]] = source
    yield "padded rows", padded[:, : source.shape[1]]
    spread = np.zeros((source.shape[0] * 2, source.shape[1] * 3) + source.shape[2:], np.uint8)
    spread[::2, ::3] = source
    yield "a[::2, ::3]", spread[::2, ::3]
    yield "Fortran order", np.asfortranarray(source)
    yield "negative strides", np.ascontiguousarray(source[::-1, ::-1])[::-1, ::-1]


def test_seeded_cases_give_the_c_interfaces_bytes_in_every_layout(cases):
    for case in cases:
        for layout, source in layouts(case["source"]):
            if case["kind"] == 0:
                calls = {"size": {}}
            else:
                calls = {"steps": dict(steps=zoom_steps(case["index"])),
                         "factor": dict(factor=float(case["factor"]))}
            for how, zoom in calls.items():
                result = scale(case, source, **zoom)
                assert result.flags.c_contiguous and result.flags.owndata
                assert result.shape == case["expected"].shape, (case["index"], layout, how)
                assert np.array_equal(result, case["expected"]), (case["index"], layout, how)


def channel_shapes(source):
    """The first channel alone in two axes and in three, the first three, and all four; with the
    channels of the four-channel result that each must give."""
    yield "(h, w)", source[:, :, 0], lambda result: result[:, :, 0]
    yield "(h, w, 1)", source[:, :, :1], lambda result: result[:, :, :1]
    yield "(h, w, 3)", source[:, :, :3], lambda result: result[:, :, :3]
    yield "(h, w, 4)", source, lambda result: result


def test_every_channel_count_gives_those_channels_of_the_four_channel_bytes(cases):
    # The engine scales each channel by itself, so fewer channels are a slice of the result.
    for case in cases[:300]:
        if case["entries"] is not None:
            continue
        zoom = {} if case["kind"] == 0 else dict(factor=float(case["factor"]))
        for shape, source, channels_of in channel_shapes(case["source"]):
            for layout, arranged in layouts(source):
                for edges, expected in (("blank", case["expected"]),
                                        ("extend", case["extended"])):
                    result = scale(case, arranged, edges=edges, **zoom)
                    assert result.flags.c_contiguous and result.flags.owndata
                    assert result.shape == channels_of(expected).shape, (case["index"], shape)
                    assert np.array_equal(result, channels_of(expected)), \
                        (case["index"], shape, layout, edges)


def test_numbers_of_other_types_mean_what_their_values_do():
    from fractions import Fraction
    image = np.arange(5 * 7 * 3, dtype=np.uint8).reshape(5, 7, 3)
    indices = image[:, :, 0]
    palette = np.arange(768, dtype=np.uint16).astype(np.uint8).reshape(256, 3)
    same = [
        (tolvex.resize(image, (np.int64(9), np.uint16(4))), tolvex.resize(image, (9, 4))),
        (tolvex.resize(image, [np.int8(3), 2]), tolvex.resize(image, (3, 2))),
        (tolvex.zoom(image, np.float32(1.5)), tolvex.zoom(image, 1.5)),
        (tolvex.zoom(image, Fraction(3, 5)), tolvex.zoom(image, 0.6)),
        (tolvex.zoom(image, np.int64(2)), tolvex.zoom(image, 2.0)),
        (tolvex.zoom(image, steps=np.int8(-2)), tolvex.zoom(image, steps=-2)),
        (tolvex.resize_palette(indices, palette, np.uint8(3), (np.int32(4), 9)),
         tolvex.resize_palette(indices, palette, 3, (4, 9))),
    ]
    for given, plain in same:
        assert np.array_equal(given, plain)


def test_edges_blank_is_the_default_and_extend_reads_the_last_column_and_row(cases):
    for case in cases:
        zoom = {} if case["kind"] == 0 else dict(factor=float(case["factor"]))
        blank = scale(case, case["source"], edges="blank", **zoom)
        assert np.array_equal(blank, case["expected"]), case["index"]
        extended = scale(case, case["source"], edges="extend", **zoom)
        assert np.array_equal(extended, case["extended"]), case["index"]


def test_result_is_a_new_array():
    image = np.full((3, 3, 4), 9, np.uint8)
    same_size = tolvex.resize(image, (3, 3))
    assert np.array_equal(same_size, image)
    assert not np.shares_memory(same_size, image)
    same_size[0, 0, 0] = 1
    assert image[0, 0, 0] == 9


def peak_bytes_allocated(call):
    gc.collect()
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_only_layouts_the_engine_cannot_read_are_copied():
    image = np.zeros((600, 400, 4), np.uint8)
    padded = np.zeros((600, 410, 4), np.uint8)[:, :400]
    image_bytes = image.nbytes
    # The result is one pixel: anything near the image's size is a copy of it.
    assert peak_bytes_allocated(lambda: tolvex.resize(image, (1, 1))) < image_bytes // 2
    assert peak_bytes_allocated(lambda: tolvex.resize(padded, (1, 1))) < image_bytes // 2
    fortran = np.asfortranarray(image)
    assert peak_bytes_allocated(lambda: tolvex.resize(fortran, (1, 1))) >= image_bytes


IMAGE = np.zeros((4, 5, 4), np.uint8)
INDICES = np.zeros((4, 5), np.uint8)
PALETTE = np.zeros((256, 3), np.uint8)

ERRORS = [
    ("float image", lambda: tolvex.resize(IMAGE.astype(np.float32), (2, 2)), TypeError, "uint8"),
    ("list image", lambda: tolvex.resize([[[0, 0, 0, 0]]], (2, 2)), TypeError, "uint8"),
    ("two channels", lambda: tolvex.resize(IMAGE[:, :, :2], (2, 2)), ValueError, "shape"),
    ("five channels", lambda: tolvex.resize(np.zeros((4, 5, 5), np.uint8), (2, 2)), ValueError,
     "(height, width, 1, 3 or 4)"),
    ("four axes", lambda: tolvex.resize(IMAGE[None], (2, 2)), ValueError, "shape"),
    ("one axis", lambda: tolvex.zoom(IMAGE[0, 0], 2.0), ValueError, "shape"),
    ("no rows", lambda: tolvex.resize(IMAGE[:0], (2, 2)), ValueError, "empty"),
    ("zero width", lambda: tolvex.resize(IMAGE, (0, 2)), ValueError, "from 1"),
    ("negative height", lambda: tolvex.resize(IMAGE, (2, -1)), ValueError, "from 1"),
    ("side past 2**24", lambda: tolvex.resize(IMAGE, (2**24 + 1, 1)), ValueError, "2**24"),
    ("one side", lambda: tolvex.resize(IMAGE, (2,)), TypeError, "(width, height)"),
    ("fractional side", lambda: tolvex.resize(IMAGE, (2.5, 2)), TypeError, "whole"),
    ("size as text", lambda: tolvex.resize(IMAGE, "ab"), TypeError, "(width, height)"),
    ("factor and steps", lambda: tolvex.zoom(IMAGE, 2.0, 1), TypeError, "one of them"),
    ("neither", lambda: tolvex.zoom(IMAGE), TypeError, "one of them"),
    ("zero factor", lambda: tolvex.zoom(IMAGE, 0.0), ValueError, "positive"),
    ("NaN factor", lambda: tolvex.zoom(IMAGE, float("nan")), ValueError, "positive"),
    ("factor past floats", lambda: tolvex.zoom(IMAGE, 1e300), ValueError, "positive"),
    ("text factor", lambda: tolvex.zoom(IMAGE, "2"), TypeError, "number"),
    ("True as factor", lambda: tolvex.zoom(IMAGE, True), TypeError, "number"),
    ("numpy bool as factor", lambda: tolvex.zoom(IMAGE, np.bool_(True)), TypeError, "number"),
    ("complex factor", lambda: tolvex.zoom(IMAGE, 2j), TypeError, "number"),
    ("numpy float as a side", lambda: tolvex.resize(IMAGE, (np.float64(2), 2)), TypeError,
     "whole"),
    ("True as a side", lambda: tolvex.resize(IMAGE, (True, 2)), TypeError, "whole"),
    ("side past long long", lambda: tolvex.resize(IMAGE, (2**70, 2)), ValueError, "2**24"),
    ("steps past floats", lambda: tolvex.zoom(IMAGE, steps=10**6), ValueError, "steps"),
    ("fractional steps", lambda: tolvex.zoom(IMAGE, steps=1.5), TypeError, "whole"),
    ("zoom past 2**24", lambda: tolvex.zoom(IMAGE, 1e7), ValueError, "limits"),
    ("palette indices in three axes",
     lambda: tolvex.resize_palette(IMAGE, PALETTE, 0, (2, 2)), ValueError, "shape"),
    ("short palette",
     lambda: tolvex.resize_palette(INDICES, PALETTE[:255], 0, (2, 2)), ValueError, "(256, 3)"),
    ("float palette",
     lambda: tolvex.resize_palette(INDICES, PALETTE.astype(float), 0, (2, 2)), TypeError, "uint8"),
    ("transparent past 255",
     lambda: tolvex.resize_palette(INDICES, PALETTE, 256, (2, 2)), ValueError, "0 to 255"),
    ("transparent as text",
     lambda: tolvex.zoom_palette(INDICES, PALETTE, "0", 2.0), TypeError, "whole number"),
    ("unknown edges", lambda: tolvex.resize(IMAGE, (2, 2), edges="wrap"), ValueError, "extend"),
    ("edges as a flag", lambda: tolvex.zoom(IMAGE, 2.0, edges=True), TypeError, "blank"),
    ("edges by position", lambda: tolvex.resize(IMAGE, (2, 2), "extend"), TypeError, "argument"),
]


@pytest.mark.parametrize("call, error, words", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_errors_say_what_is_wrong(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_palette_columns_and_transparent_index():
    indices = np.array([[0, 1]], np.uint8)
    palette = np.zeros((256, 4), np.uint8)
    palette[0] = (10, 20, 30, 40)
    palette[1] = (50, 60, 70, 80)
    expected = np.array([[[10, 20, 30, 255], [50, 60, 70, 0]]], np.uint8)
    assert np.array_equal(tolvex.resize_palette(indices, palette, 1, (2, 1)), expected)
    assert np.array_equal(tolvex.resize_palette(indices, palette[:, :3], 1, (2, 1)), expected)


def test_settings():
    threads = tolvex.threads()
    try:
        tolvex.set_threads(2)
        assert tolvex.threads() == 2
    finally:
        tolvex.set_threads(threads)
    forced = tolvex.reference_engine()
    try:
        tolvex.set_reference_engine(True)
        assert tolvex.reference_engine()
    finally:
        tolvex.set_reference_engine(forced)


def test_two_threads_scale_at_once():
    # With the switch interval this long, a thread hands the GIL on only where it releases it
    # itself: if the engine held it, the small scaler could not run during the large call. The
    # small one sleeps between calls so that it never keeps the GIL from a thread that waits.
    large = np.random.default_rng(1).integers(0, 256, (1500, 1500, 4), np.uint8)
    small = large[:40, :40]
    small_alone = tolvex.resize(small, (30, 30))
    large_alone = tolvex.resize(large, (1499, 1499))
    results, small_calls, stop = {}, [0], threading.Event()

    def scale_small():
        while not stop.is_set():
            assert np.array_equal(tolvex.resize(small, (30, 30)), small_alone)
            small_calls[0] += 1
            time.sleep(0.001)

    def scale_large():
        before = small_calls[0]
        results["large"] = tolvex.resize(large, (1499, 1499))
        results["small calls meanwhile"] = small_calls[0] - before
        stop.set()

    interval = sys.getswitchinterval()
    threads = tolvex.threads()
    sys.setswitchinterval(1000.0)
    tolvex.set_threads(1)
    try:
        small_thread = threading.Thread(target=scale_small)
        large_thread = threading.Thread(target=scale_large)
        small_thread.start()
        large_thread.start()
        large_thread.join()
        small_thread.join()
    finally:
        sys.setswitchinterval(interval)
        tolvex.set_threads(threads)
    assert np.array_equal(results["large"], large_alone)
    assert results["small calls meanwhile"] > 0


def test_no_references_or_memory_kept_over_10000_calls():
    image = np.arange(6 * 7 * 4, dtype=np.uint8).reshape(6, 7, 4)
    strided = np.zeros((12, 21, 4), np.uint8)[::2, ::3]
    indices = image[:, :, 0].copy()
    palette = np.arange(1024, dtype=np.uint16).astype(np.uint8).reshape(256, 4)
    size = (5, 9)
    wrong = image.astype(np.int16)

    def calls():
        tolvex.resize(image, size)
        tolvex.resize(strided, size)
        tolvex.zoom(image, steps=2)
        tolvex.resize_palette(indices, palette, 3, size)
        tolvex.zoom_palette(indices, palette, 3, factor=0.5)
        for wrong_call in (lambda: tolvex.resize(wrong, size), lambda: tolvex.zoom(image, 0.0)):
            try:
                wrong_call()
            except (TypeError, ValueError):
                pass
            else:
                raise AssertionError("no error raised")

    objects = (image, strided, indices, palette, size, wrong)
    for _ in range(100):
        calls()
    references = [sys.getrefcount(o) for o in objects]
    gc.collect()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(10_000):
            calls()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(o) for o in objects] == references
    # Ten thousand kept results of 5 x 9 pixels would be megabytes.
    assert grown < 64 * 1024


def test_every_public_name_is_documented_and_in_the_type_stub():
    import ast
    import tolvex.dask
    for module in (tolvex, tolvex.dask):
        stub = ast.parse(open(os.path.splitext(module.__file__)[0] + ".pyi").read())
        typed = {node.name for node in stub.body
                 if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
        public = {name for name, value in vars(module).items()
                  if callable(value) and not name.startswith("_")
                  and getattr(value, "__module__", "").startswith("tolvex")}
        assert public <= typed, (module.__name__, public - typed)
        for name in public:
            assert getattr(module, name).__doc__, (module.__name__, name)


def test_public_functions_pickle_by_name():
    # Dask and multiprocessing send functions to their workers pickled.
    import pickle
    import tolvex.dask
    for function in (tolvex.resize, tolvex.zoom, tolvex.resize_palette, tolvex.zoom_palette,
                     tolvex.set_threads, tolvex.threads, tolvex.resize_file, tolvex.read_image,
                     tolvex.dask.resize_folder):
        assert pickle.loads(pickle.dumps(function)) is function
    assert isinstance(pickle.loads(pickle.dumps(tolvex.ImageError("x.png: truncated"))),
                      tolvex.ImageError)

"""Exact area-average reduction and bilinear enlargement of uint8 images, the same bytes on every
machine.

Arrays: resize() and zoom() take (height, width), (height, width, 1), (height, width, 3) and
(height, width, 4) uint8 arrays of any strides and give the same shape back; resize_palette()
and zoom_palette() take palette indices.

Files: resize_file() scales one image file into another with tolvex-resize's own decoders, size
rules, engine and encoders, so the same options give the same bytes as the command; read_image()
decodes a file into an array. tolvex.dask spreads a folder over a Dask cluster.
"""

import operator
import os
import threading
from typing import NamedTuple, Optional, Tuple

from . import _tolvex
from ._tolvex import __version__

__all__ = [
    "__version__", "resize", "zoom", "resize_palette", "zoom_palette", "set_threads", "threads",
    "set_reference_engine", "reference_engine", "resize_file", "read_image", "ImageError",
    "FileResult",
]

try:
    ImageError = _tolvex.ImageError
except AttributeError:  # a build without the command's pipeline
    class ImageError(ValueError):
        """An image file that could not be read, scaled or written."""
else:
    # Pickled (by Dask, say) under the name it is known by.
    ImageError.__module__ = __name__
    ImageError.__doc__ = ("An image file that could not be read, scaled or written; the message is "
                          "tolvex-resize's, naming the file at fault and why.")

# The command's pixel budget variable, read by resize_file as the command reads it.
_PIXEL_BUDGET_VARIABLE = "TOLVEX_MAX_PIXELS"


def _pixel_budget(max_pixels):
    if max_pixels is not None:
        pixels = _whole(max_pixels, "max_pixels")
        if pixels < 1:
            raise ValueError(f"max_pixels: '{pixels}' is not a whole number of pixels from 1 up")
        return pixels
    text = os.environ.get(_PIXEL_BUDGET_VARIABLE)
    if text is None:
        return None
    if not (text.isascii() and text.isdigit()) or int(text) == 0:
        raise ValueError(f"{_PIXEL_BUDGET_VARIABLE}: '{text}' is not a whole number of pixels "
                         "from 1 up")
    return int(text)


# The native calls behind Python functions of the same signature, so that they pickle by name
# (Dask sends functions to its workers pickled) and show their signatures.
def resize(image, size, *, edges="blank"):
    return _tolvex.resize(image, size, edges=edges)


def zoom(image, factor=None, steps=None, *, edges="blank"):
    return _tolvex.zoom(image, factor, steps, edges=edges)


def resize_palette(indices, palette, transparent, size, *, edges="blank"):
    return _tolvex.resize_palette(indices, palette, transparent, size, edges=edges)


def zoom_palette(indices, palette, transparent, factor=None, steps=None, *, edges="blank"):
    return _tolvex.zoom_palette(indices, palette, transparent, factor, steps, edges=edges)


def set_threads(count):
    _tolvex.set_threads(count)


def threads():
    return _tolvex.threads()


def set_reference_engine(forced):
    _tolvex.set_reference_engine(forced)


def reference_engine():
    return _tolvex.reference_engine()


for _function in (resize, zoom, resize_palette, zoom_palette, set_threads, threads,
                  set_reference_engine, reference_engine):
    # pybind11's first line is its own signature; the text after it is the call's documentation.
    _function.__doc__ = getattr(_tolvex, _function.__name__).__doc__.split("\n", 1)[1].lstrip()
del _function


class FileResult(NamedTuple):
    """What resize_file() did: whether it wrote the destination (False: replace=False kept an
    existing file), the input's (width, height) as decoded and turned upright, the output's, and
    warnings about what was carried over differently from the input (a profile left out, ...)."""
    source: str
    destination: str
    written: bool
    input_size: Tuple[int, int]
    output_size: Tuple[int, int]
    warnings: Tuple[str, ...]


_SIZE_KEYWORDS = ("size", "fit", "width", "height", "scale", "zoom", "steps")


def _whole(value, keyword):
    if isinstance(value, bool):
        raise TypeError(f"{keyword} must be a whole number, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{keyword} must be a whole number, not {value!r}") from None


def _pair_text(value, keyword, free_sides):
    """WxH from a (width, height) pair of whole numbers (None for a free side where allowed)."""
    if isinstance(value, str):
        return value
    if isinstance(value, (tuple, list)) and len(value) == 2:
        sides = []
        for side in value:
            if side is None and free_sides:
                sides.append("")
            else:
                sides.append(str(_whole(side, keyword)))
        return "x".join(sides)
    if free_sides and not isinstance(value, bool) and hasattr(value, "__index__"):
        return str(operator.index(value))
    raise TypeError(f"{keyword} must be a (width, height) pair or 'WxH', not {value!r}")


def _decimal_text(value, keyword):
    """The decimal text of a number as the command would be given it."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        raise TypeError(f"{keyword} must be a number, not {value!r}")
    if hasattr(value, "__index__"):
        return str(operator.index(value))
    if not hasattr(value, "__float__"):
        raise TypeError(f"{keyword} must be a number, not {value!r}")
    numpy_type = type(value).__module__ == "numpy"
    # numpy's own text for its floats is the shortest that reads back as the same value in
    # their precision (float32(0.1) is '0.1'); a float's repr is the shortest for a double.
    return str(value) if numpy_type else repr(float(value))


def _size_option(options):
    given = [(k, v) for k, v in options.items() if v is not None]
    if len(given) != 1:
        raise TypeError("give the output's size with one of " + ", ".join(_SIZE_KEYWORDS)
                        + (f" (not {len(given)} of them)" if given else ""))
    keyword, value = given[0]
    if keyword == "size":
        return keyword, _pair_text(value, keyword, free_sides=False)
    if keyword == "fit":
        return keyword, _pair_text(value, keyword, free_sides=True)
    if keyword in ("width", "height"):
        return keyword, value if isinstance(value, str) else str(_whole(value, keyword))
    if keyword == "steps":
        if isinstance(value, str):
            return keyword, value
        presses = _whole(value, keyword)
        return keyword, ("+" if presses > 0 else "-") * abs(presses)
    return keyword, _decimal_text(value, keyword)


def _background_text(value):
    if value is None or isinstance(value, str):
        return value
    if isinstance(value, (tuple, list)) and len(value) == 3:
        channels = [_whole(c, "background") for c in value]
        if all(0 <= c <= 255 for c in channels):
            return "".join(f"{c:02x}" for c in channels)
    raise TypeError(f"background must be 'RRGGBB' or an (r, g, b) triple of 0 to 255, not {value!r}")


def _path(value, keyword):
    try:
        return os.fsdecode(os.fspath(value))
    except TypeError:
        raise TypeError(f"{keyword} must be a path (str, bytes or os.PathLike), not {value!r}") \
            from None


def _interruptible(call, arguments):
    """call(*arguments, cancel) on another thread while the main thread waits, so that Ctrl-C
    (KeyboardInterrupt, which Python raises in the main thread only) stops the file within about
    a band of rows and leaves no output; elsewhere (a Dask worker's thread) called directly."""
    if threading.current_thread() is not threading.main_thread():
        return call(*arguments)
    cancel = _tolvex._Cancel()
    outcome = {}
    # Set by the worker as its call returns. Thread.join is not waited on: a KeyboardInterrupt
    # that lands inside join(timeout) can leave the thread marked as ended while it still runs
    # (Python 3.11), and the interpreter would then finish under a call still in the engine.
    finished = threading.Event()

    def run():
        try:
            outcome["result"] = call(*arguments, cancel)
        except BaseException as error:  # handed to the waiting thread as it is
            outcome["error"] = error
        finally:
            finished.set()

    worker = threading.Thread(target=run, name="tolvex.resize_file")
    worker.start()
    try:
        # In steps: a signal that another thread receives is handled in this one only once it
        # wakes.
        while not finished.wait(0.05):
            pass
    except KeyboardInterrupt:
        cancel.request()
        # The call ends within about a band; a second Ctrl-C meanwhile changes nothing.
        while True:
            try:
                finished.wait()
                break
            except KeyboardInterrupt:
                pass
        raise
    if "error" in outcome:
        raise outcome.pop("error")
    return outcome["result"]


def resize_file(source, destination, *, size=None, fit=None, width=None, height=None,
                scale=None, zoom=None, steps=None, enlarge=True, quality=None, png_level=None,
                subsampling=None, progressive=False, lossless=False, background=None,
                edges="extend", strip=False, rotate=True, replace=True, max_pixels=None):
    """Scales the image file `source` into `destination` as tolvex-resize does, and returns a
    FileResult.

    The same options give the same bytes as the command: the same decoders (PNG, JPEG, GIF,
    WebP, TIFF, BMP, TGA, PNM, AVIF, HEIF, JPEG XL, known by content), the same size rules and
    rounding, the same engine calls and the same encoders; the destination's extension (.png,
    .jpg, .jpeg, .webp, .tif, .tiff, .avif) names its format. The file is written to a temporary file
    beside it, flushed to the disk and renamed into place, so a reader sees the whole file or
    none, and an error, an exception or a killed process leaves no file behind. The GIL is
    released while the file is decoded, scaled, encoded and written. Ctrl-C (KeyboardInterrupt)
    in the main thread stops the file within about a band of rows, while it is decoded, scaled
    or encoded: it is left unwritten, and the KeyboardInterrupt goes on.

    Paths are str, bytes or os.PathLike. Exactly one size keyword is given, each the command's
    option of the same name:
      size=(w, h) or "WxH"      exactly that size, whatever the aspect (--size)
      fit=(w, h), "WxH" or n    the largest picture inside the box, keeping the aspect; n is an
                                n x n box, and None or "" leaves a side free: (800, None) (--fit)
      width=w, height=h         that many pixels wide or tall, keeping the aspect
      scale=f or "50%"          each side times f, a decimal of up to 9 places (--scale)
      zoom=f                    the viewer's zoom factor, (w - 1) x f + 1 rounded up (--zoom)
      steps=n or "++-"          the viewer's factor after n presses of + (n < 0: of -) (--steps)
    Whole numbers are anything with __index__ (numpy integers), factors anything with __float__.
    enlarge=False keeps every side at most the input's (--no-enlarge); quality is the JPEG, WebP
    and AVIF quality from 1 to 100 (-q, 90 by default), png_level zlib's level from 0 to 9,
    subsampling JPEG's "444", "422" or "420" (the default), progressive=True a progressive JPEG,
    lossless=True a lossless WebP, background the colour that alpha is composed onto for a JPEG
    ("RRGGBB" or (r, g, b); white); edges
    "extend" (the default: an opaque photo stays opaque) or "blank" (what the viewer shows);
    strip=True writes no colour profile, EXIF or XMP; rotate=False keeps the stored pixels and
    orientation instead of turning the photo upright; replace=False leaves an existing
    destination as it is (--no-clobber; FileResult.written is then False); max_pixels refuses an
    input of more pixels before it is decoded (--max-pixels; by default TOLVEX_MAX_PIXELS from
    the environment, else the command's default).

    Refused: a keyword of the wrong type (TypeError), a value the command's option refuses or a
    destination extension it does not write (ValueError, naming the keyword), and every file
    the command fails on (ImageError, a ValueError, with the command's reason: "in.png: not a
    supported format (...)", "in.jpg: truncated", "out/x.png: cannot write: ...").
    """
    source_path = _path(source, "source")
    destination_path = _path(destination, "destination")
    keyword, text = _size_option(dict(size=size, fit=fit, width=width, height=height,
                                      scale=scale, zoom=zoom, steps=steps))
    quality_text = None if quality is None else str(_whole(quality, "quality"))
    level_text = None if png_level is None else str(_whole(png_level, "png_level"))
    if not isinstance(edges, str):
        raise TypeError(f"edges must be \"blank\" or \"extend\", not {edges!r}")
    if subsampling is not None and not isinstance(subsampling, str):
        subsampling = str(_whole(subsampling, "subsampling"))
    arguments = (source_path, destination_path, keyword, text, bool(enlarge), quality_text,
                 level_text, subsampling, bool(progressive), bool(lossless),
                 _background_text(background), edges, bool(strip), bool(rotate), bool(replace),
                 _pixel_budget(max_pixels))
    written, input_size, output_size, warnings = _interruptible(_tolvex._resize_file, arguments)
    return FileResult(source_path, destination_path, written, tuple(input_size),
                      tuple(output_size), tuple(warnings))


def read_image(path, *, rotate=True):
    """Decodes an image file with tolvex-resize's decoders and returns (pixels, metadata).

    pixels is a new (height, width, 4) uint8 array, red, green, blue and alpha (straight, not
    premultiplied), turned upright by the file's EXIF orientation unless rotate=False. metadata
    is a dict: "format" ("PNG", "JPEG", ...), "icc_profile", "exif" and "xmp" (bytes as the file
    stores them, or None), "orientation" (the EXIF orientation the file gives, 1 to 8; 1 when
    none) and "grey" (the file's samples are grey). The pixels are the ones resize_file()
    scales, so tolvex.resize(pixels, ...) on them is what the engine does inside it.

    Refused: a path of the wrong type (TypeError); a file that cannot be read or decoded
    (ImageError with the command's reason). The GIL is released while the file is decoded.
    """
    return _tolvex._read_image(_path(path, "path"), bool(rotate))

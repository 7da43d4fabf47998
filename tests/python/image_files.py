"""Small image files for the tests, written here so that no other imaging library is needed: PNG
and PNM by hand, JPEG through tolvex-resize itself, and an EXIF orientation put into a JPEG."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

# The colour types of 1 (grey), 2 (grey and alpha), 3 (RGB) and 4 (RGBA) channels.
PNG_COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}


def command():
    """tolvex-resize's path, which CTest gives in TOLVEX_RESIZE."""
    path = os.environ.get("TOLVEX_RESIZE")
    if not path:
        pytest.skip("TOLVEX_RESIZE names no tolvex-resize program (CTest sets it)")
    return path


def run_command(*arguments):
    return subprocess.run([command(), "--quiet", *map(str, arguments)], capture_output=True,
                          text=True)


def write_png(path, pixels, level=6):
    pixels = pixels if pixels.ndim == 3 else pixels[:, :, None]
    height, width, channels = pixels.shape

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", width, height, 8, PNG_COLOUR_TYPES[channels], 0, 0, 0)
    rows = b"".join(b"\0" + row.tobytes() for row in pixels)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                   + chunk(b"IDAT", zlib.compress(rows, level)) + chunk(b"IEND", b""))


def write_pnm(path, pixels):
    kind = b"P5" if pixels.ndim == 2 else b"P6"
    height, width = pixels.shape[:2]
    with open(path, "wb") as file:
        file.write(kind + b" %d %d 255\n" % (width, height) + pixels.tobytes())


def write_jpeg(path, pixels, quality=92):
    """A JPEG of the pixels (RGB or grey), encoded by the command from a PNG."""
    png = str(path) + ".source.png"
    write_png(png, pixels)
    result = run_command("--scale", "1", "-q", quality, png, path)
    os.remove(png)
    assert result.returncode == 0, result.stderr


def exif_orientation_block(orientation):
    """A little-endian EXIF block whose one tag is the orientation."""
    entry = struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)
    return b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + entry + struct.pack("<I", 0)


def with_exif_orientation(jpeg_bytes, orientation):
    """The JPEG with an APP1 EXIF segment holding the orientation right after its SOI."""
    body = b"Exif\0\0" + exif_orientation_block(orientation)
    segment = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    return jpeg_bytes[:2] + segment + jpeg_bytes[2:]


def pattern(height, width, channels, seed=0):
    """Smooth gradients with noise, so that the encoders have something real to code."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    planes = [(x * 255 // max(width - 1, 1)), (y * 255 // max(height - 1, 1)),
              ((x + y) * 127 // max(width + height - 2, 1)), 255 - (x * y) % 200]
    image = np.stack(planes[:channels], axis=-1).astype(np.int16)
    image += rng.integers(-12, 13, image.shape, dtype=np.int16)
    image = np.clip(image, 0, 255).astype(np.uint8)
    return image[:, :, 0] if channels == 1 else image

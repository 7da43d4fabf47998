# The types of the package tolvex (its native calls and its Python ones).
import os
from typing import Any, Dict, NamedTuple, Optional, Sequence, SupportsFloat, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Image = npt.NDArray[np.uint8]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Whole = SupportsIndex
Size = Sequence[SupportsIndex]
Edges = str  # "blank" or "extend"

class ImageError(ValueError): ...

class FileResult(NamedTuple):
    source: str
    destination: str
    written: bool
    input_size: Tuple[int, int]
    output_size: Tuple[int, int]
    warnings: Tuple[str, ...]

def resize(image: Image, size: Size, *, edges: Edges = "blank") -> Image: ...
def zoom(image: Image, factor: Optional[SupportsFloat] = None, steps: Optional[Whole] = None,
         *, edges: Edges = "blank") -> Image: ...
def resize_palette(indices: Image, palette: Image, transparent: Whole, size: Size, *,
                   edges: Edges = "blank") -> Image: ...
def zoom_palette(indices: Image, palette: Image, transparent: Whole,
                 factor: Optional[SupportsFloat] = None, steps: Optional[Whole] = None, *,
                 edges: Edges = "blank") -> Image: ...
def set_threads(count: int) -> None: ...
def threads() -> int: ...
def set_reference_engine(forced: bool) -> None: ...
def reference_engine() -> bool: ...

def resize_file(
    source: Path,
    destination: Path,
    *,
    size: Union[Size, str, None] = None,
    fit: Union[Whole, Sequence[Optional[Whole]], str, None] = None,
    width: Union[Whole, str, None] = None,
    height: Union[Whole, str, None] = None,
    scale: Union[SupportsFloat, Whole, str, None] = None,
    zoom: Union[SupportsFloat, str, None] = None,
    steps: Union[Whole, str, None] = None,
    enlarge: bool = True,
    quality: Optional[Whole] = None,
    png_level: Optional[Whole] = None,
    subsampling: Union[str, Whole, None] = None,
    progressive: bool = False,
    lossless: bool = False,
    background: Union[str, Sequence[Whole], None] = None,
    edges: Edges = "extend",
    strip: bool = False,
    rotate: bool = True,
    replace: bool = True,
    max_pixels: Optional[Whole] = None,
) -> FileResult: ...

def read_image(path: Path, *, rotate: bool = True) -> Tuple[Image, Dict[str, Any]]: ...

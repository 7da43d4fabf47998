# The types of tolvex.dask.
from typing import Any, List, NamedTuple, Optional, Tuple

from . import FileResult, Path

class FolderReport(NamedTuple):
    written: List[FileResult]
    failed: List[Tuple[str, str]]
    skipped: List[str]
    seconds: float

def folder_jobs(source: Path, destination: Path, *, recursive: bool = False,
                format: Optional[str] = None) -> Tuple[List[Tuple[str, str]], List[str]]: ...
def resize_folder(client: Any, source: Path, destination: Path, *, recursive: bool = False,
                  format: Optional[str] = None, retries: int = 0, **options: Any) -> FolderReport: ...

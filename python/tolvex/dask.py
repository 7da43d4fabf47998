"""A folder of images resized on a Dask cluster, one tolvex.resize_file task a file.

    from dask.distributed import Client, LocalCluster
    import tolvex.dask

    with LocalCluster(n_workers=4, threads_per_worker=2) as cluster, Client(cluster) as client:
        report = tolvex.dask.resize_folder(client, "photos", "small", fit=800)
    print(report)   # 97 written, 0 failed, 3 skipped in 4.2 s

Every output is byte for byte what `tolvex-resize --fit 800 -o small photos` writes, whichever
worker writes it. A worker that dies loses nothing: Dask runs its tasks again elsewhere, and
resize_file's writes leave no partial or temporary file behind. Dask is the scheduler; nothing
here schedules anything. On a real cluster `source` and `destination` must be paths that every
worker sees (a shared file system).
"""

import os
import time
from typing import List, NamedTuple, Tuple

import tolvex



class FolderReport(NamedTuple):
    """What resize_folder() did: the FileResult of every file written (or kept, with
    replace=False), (source, reason) for every file that failed, the files passed over (not
    images), and the wall time. str() gives the command's closing line."""
    written: List["tolvex.FileResult"]
    failed: List[Tuple[str, str]]
    skipped: List[str]
    seconds: float

    def __str__(self):
        return (f"{len(self.written)} written, {len(self.failed)} failed, "
                f"{len(self.skipped)} skipped in {self.seconds:.1f} s")


def _output_extension(source, format):
    """The input's own extension when it is one the command writes, else .png; or format's."""
    if format is not None:
        extension = "." + format
        if not tolvex._tolvex._writes(extension):
            raise ValueError(f"format: '{format}' is not a format this program writes")
        return extension
    extension = os.path.splitext(source)[1]
    return extension if tolvex._tolvex._writes(extension) else ".png"


def folder_jobs(source, destination, *, recursive=False, format=None):
    """The (input, output) pairs of a folder as the command walks it: files that are images by
    their content, in name order, hidden ones (a dot first) passed over, subfolders only with
    recursive=True (their layout kept under destination, which is never walked itself). Each
    output is named after its input, with the input's extension when the command writes that
    format and .png otherwise, or format's ("jpg", ...). Returns (jobs, skipped)."""
    source, destination = os.fspath(source), os.fspath(destination)
    jobs, skipped = [], []

    def walk(folder, under):
        for name in sorted(os.listdir(folder)):
            if name.startswith("."):
                continue
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                if recursive and not (os.path.exists(destination)
                                      and os.path.samefile(path, destination)):
                    walk(path, os.path.join(under, name))
                continue
            if not os.path.isfile(path):
                continue
            if not tolvex._tolvex._is_image(path):
                skipped.append(path)
                continue
            stem = os.path.splitext(name)[0]
            jobs.append((path, os.path.join(destination, under,
                                            stem + _output_extension(name, format))))

    walk(source, "")
    return jobs, skipped


def resize_folder(client, source, destination, *, recursive=False, format=None, retries=0,
                  **options):
    """Resizes every image of the folder `source` into `destination` on the Dask cluster of
    `client` (a dask.distributed.Client), one tolvex.resize_file task a file with `options`
    (its keywords: fit=800, quality=85, ...), and returns a FolderReport once all are done.

    The files are the ones folder_jobs() finds, the bytes those tolvex-resize writes with the
    same options into the same folder. Output folders are made before the tasks start. A task
    whose worker dies is run again by Dask (up to its allowed-failures setting); retries=N also
    runs a task that raised again N times. A file that fails is reported with its reason, not
    raised, and so is a value that resize_file refuses; no size keyword, or more than one,
    raises TypeError before any task runs."""
    start = time.monotonic()
    jobs, skipped = folder_jobs(source, destination, recursive=recursive, format=format)
    for folder in sorted({os.path.dirname(output) for _, output in jobs}):
        os.makedirs(folder, exist_ok=True)
    if jobs:
        tolvex._size_option({k: options.get(k) for k in tolvex._SIZE_KEYWORDS})
    futures = client.map(tolvex.resize_file, [s for s, _ in jobs], [d for _, d in jobs],
                         retries=retries, **options)
    written, failed = [], []
    for (path, _), future in zip(jobs, futures):
        try:
            written.append(future.result())
        except Exception as error:  # the task's own exception, or Dask's (KilledWorker)
            failed.append((path, str(error) or repr(error)))
    return FolderReport(written, failed, skipped, time.monotonic() - start)

"""What made each result of an output folder: one small manifest per folder,
.fourier-batch.manifest.json, beside the results.

For every result name it records the input (its path relative to the
folder, its size and the sha256 of its bytes), the options that shaped the
result (direction, fft_length, detrend, window, whether the checks ran),
what the run found (point_count, d, sample_rate_hz) and the version of the
companions and fourier. A result is kept only when all of that matches what
a new run would do; fourier-plot --tone reads point_count from it.

Several batches may write into one folder at once (the shards of a batch on
several machines, over NFS): every change takes an exclusive lock on
.fourier-batch.manifest.lock (fcntl.lockf, which NFS passes to its lock
manager), reads the manifest afresh, merges its entries in, and replaces
the file by a synced copy under a hidden name; a reader without the lock
sees the old manifest or the new one, never a part.
"""

import fcntl
import json
import os
import socket

from . import files

NAME = ".fourier-batch.manifest.json"
LOCK = ".fourier-batch.manifest.lock"
FORMAT = 1


def manifest_path(folder):
    return os.path.join(folder, NAME)


def read_manifest(folder):
    """{result name: entry} of the folder; empty when there is none or it
    cannot be read (a damaged manifest only makes results run again)."""
    try:
        with open(manifest_path(folder), encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    results = data.get("results") if isinstance(data, dict) else None
    return results if isinstance(results, dict) else {}


def record_many(folder, entries, removed=()):
    """Adds or replaces the entries ({result name: entry}) of folder's
    manifest, and drops the names in removed."""
    if not entries and not removed:
        return
    lock_fd = os.open(os.path.join(folder, LOCK), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.lockf(lock_fd, fcntl.LOCK_EX)
        results = read_manifest(folder)
        for name in removed:
            results.pop(name, None)
        results.update(entries)
        text = json.dumps({"format": FORMAT, "results": results}, indent=0, sort_keys=True) + "\n"
        files.replace(manifest_path(folder), lambda f: f.write(text.encode("utf-8")),
                      tag=f"{socket.gethostname()}.{os.getpid()}")
    finally:
        os.close(lock_fd)  # closing the descriptor releases the lock


def record(folder, result_name, entry):
    record_many(folder, {result_name: entry})


def point_count_of(result_path):
    """point_count of a result as its folder's manifest records it, or None."""
    folder, name = os.path.split(os.path.abspath(result_path))
    entry = read_manifest(folder).get(name)
    if isinstance(entry, dict) and isinstance(entry.get("point_count"), int):
        return entry["point_count"]
    return None

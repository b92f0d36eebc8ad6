"""Replacing a file so that a reader sees the old one or the whole new one.

replace(path, write) writes through write(binary file) into a hidden file
beside path, syncs it, gives it the mode a new file would get, renames it
over path and syncs the folder; whatever fails or interrupts, the hidden
file goes and path is untouched. The one copy of that sequence for the
summary, the manifests and the results placed across file systems.
"""

import os

HIDDEN_SUFFIX = ".part"


def sync_folder(folder):
    try:
        fd = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def hidden_name(path, tag):
    folder, base = os.path.split(path)
    return os.path.join(folder, f".{base}.{tag}{HIDDEN_SUFFIX}")


def replace(path, write, tag=None):
    """Replaces path by what write(f) writes; tag tells the hidden names
    of several writers apart (default: this process)."""
    tag = tag or str(os.getpid())
    for attempt in range(100):
        hidden = hidden_name(path, f"{tag}-{attempt}")
        try:
            fd = os.open(hidden, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
    else:
        raise FileExistsError(f"no free hidden name beside {path}")
    done = False
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(hidden, path)
        done = True
    finally:
        if not done:
            try:
                os.unlink(hidden)
            except OSError:
                pass
    sync_folder(os.path.dirname(path))

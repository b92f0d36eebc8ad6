"""Work on one large file shared by forked processes.

numpy's text reader and the digit loops of a copy hold the interpreter's
lock, so threads would take turns; forked processes share the parent's
arrays as they stand at the fork (copy on write) and write their part of a
result into memory mapped shared before the fork (shared_array). Each
task's small return value comes back pickled through a pipe.

A signal handler of the parent that raises (fourier-batch's, to end a batch
at once) ends the wait: the children are killed and reaped before the
exception goes on. The children die of the signals a terminal sends to the
whole process group.
"""

import mmap
import os
import pickle
import signal
import struct

import numpy as np

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _write_all(fd, data):
    """Writes all of data to fd (a pipe takes a large write in parts)."""
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def shared_array(count, dtype):
    """A zeroed array of count elements in memory that forked children
    write into and the parent sees."""
    dtype = np.dtype(dtype)
    size = max(1, count * dtype.itemsize)
    return np.frombuffer(mmap.mmap(-1, size), dtype=dtype, count=count)


def fork_map(func, tasks, workers):
    """[func(task) for task in tasks], the tasks shared by up to `workers`
    forked processes (in this process when workers <= 1 or there is one
    task). A task that raises in a child gives its exception here."""
    tasks = list(tasks)
    if workers <= 1 or len(tasks) <= 1:
        return [func(task) for task in tasks]
    workers = min(workers, len(tasks))
    children = {}
    try:
        for w in range(workers):
            r, wfd = os.pipe()
            pid = os.fork()
            if pid == 0:  # the child: its share of the tasks, then _exit
                status = 0
                try:
                    for sig in SIGNALS:
                        if signal.getsignal(sig) != signal.SIG_IGN:
                            signal.signal(sig, signal.SIG_DFL)
                    os.close(r)
                    out = []
                    for i in range(w, len(tasks), workers):
                        try:
                            out.append((i, True, func(tasks[i])))
                        except Exception as e:  # noqa: BLE001 - given to the parent
                            out.append((i, False, e))
                    data = pickle.dumps(out)
                    _write_all(wfd, struct.pack("<Q", len(data)) + data)
                except BaseException:  # noqa: BLE001 - a child never returns
                    status = 70
                finally:
                    os._exit(status)
            os.close(wfd)
            children[pid] = r
        results = [None] * len(tasks)
        for pid, r in list(children.items()):
            chunks = []
            while True:
                chunk = os.read(r, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
            os.close(r)
            os.waitpid(pid, 0)
            del children[pid]
            data = b"".join(chunks)
            if len(data) < 8:
                raise OSError("a worker process of the file ended without its part")
            for i, ok, value in pickle.loads(data[8:]):
                if not ok:
                    raise value
                results[i] = value
        return results
    finally:
        for pid, r in children.items():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
            try:
                os.close(r)
            except OSError:
                pass
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


class Pending:
    """A function run by a forked child while this process goes on (see
    start); wait() gives its small return value."""

    def __init__(self, func):
        self.result = None
        self._read, write = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            status = 0
            try:
                for sig in SIGNALS:
                    if signal.getsignal(sig) != signal.SIG_IGN:
                        signal.signal(sig, signal.SIG_DFL)
                os.close(self._read)
                try:
                    out = (True, func())
                except Exception as e:  # noqa: BLE001 - given to the parent
                    out = (False, e)
                _write_all(write, pickle.dumps(out))
            except BaseException:  # noqa: BLE001 - a child never returns
                status = 70
            finally:
                os._exit(status)
        os.close(write)

    def wait(self):
        try:
            chunks = []
            while True:
                chunk = os.read(self._read, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
            os.waitpid(self.pid, 0)
            self.pid = 0
        finally:
            self.cancel()
        if not chunks:
            raise OSError("a worker process of the file ended without its part")
        ok, value = pickle.loads(b"".join(chunks))
        if not ok:
            raise value
        return value

    def cancel(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass
            try:
                os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
            self.pid = 0
        if self._read >= 0:
            os.close(self._read)
            self._read = -1


def start(func):
    """Runs func in a forked child while the caller goes on: what it
    writes into shared_array memory and its return value (Pending.wait)."""
    return Pending(func)

"""What the cluster tests share.

- Daemons: every process a test starts goes through `Processes`, which
  marks it (an environment variable naming the test's temporary folder),
  remembers its pid and stops it and everything below it by pid, in the
  test's `finally`, at exit and on SIGINT/SIGTERM/SIGHUP; `leftovers()`
  finds any marked or descendant process still alive afterwards.
- A seeded collection of sample files in three folders (one name with a
  blank), a few of them long enough that a task is still running when the
  test stops it, and the plain run of `fourier` on each file, the
  reference that the sharded runs must match byte for byte.
- The checks of a sharded run: every result equals its reference, nothing
  else lies under the results (no partial file, no cut result), the joined
  summary names each file exactly once with the expected outcome, and the
  manifests name each result once.
"""

import atexit
import concurrent.futures
import csv
import ctypes
import math
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOURIER = os.path.abspath(os.environ.get("FOURIER", os.path.join(ROOT, "build", "release", "fourier")))
FOURIER_BATCH = os.path.abspath(os.environ.get("FOURIER_BATCH", os.path.join(ROOT, "build", "release", "fourier-batch")))
EXAMPLES = os.path.join(ROOT, "examples", "cluster")
MARKER = "FOURIER_CLUSTER_TEST"
MANIFEST = ".fourier-batch.manifest.json"
BOOKKEEPING = (MANIFEST, ".fourier-batch.manifest.lock")  # beside the results of each folder


class CannotStart(Exception):
    """A daemon that this machine cannot start: the test fails, saying why."""


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on (asked of the kernel)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout, logs=()):
    """Polls predicate until it holds; CannotStart naming what and the logs' tails otherwise."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    tails = []
    for log in logs:
        try:
            with open(log, errors="replace") as f:
                tails.append(f"--- {log}:\n" + "".join(f.readlines()[-15:]))
        except OSError:
            pass
    raise CannotStart(f"{what} (after {timeout} s)\n" + "\n".join(tails))


def _children():
    """pid -> list of child pids, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    return children


def _marked(tag):
    """The pids whose environment carries MARKER=tag."""
    needle = f"{MARKER}={tag}".encode() + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


PR_SET_CHILD_SUBREAPER = 36


class Processes:
    """The processes of one test, stopped by pid whatever happens to the test.

    The test's process is their subreaper: what a daemon double-forks
    (slurmstepd) or a killed process leaves (its children) becomes the
    test's child, found below it and reaped by it, not a zombie of init.
    """

    def __init__(self, folder):
        self.folder = folder
        self.tag = folder
        self.started = []
        self.env = dict(os.environ, **{MARKER: self.tag})
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        _registry.append(self)

    def reap(self):
        """Waits for the orphans that came to the test (not for the processes it started)."""
        own = {p.pid for p in self.started}
        for child in _children().get(os.getpid(), []):
            if child not in own:
                try:
                    os.waitpid(child, os.WNOHANG)
                except ChildProcessError:
                    pass

    def start(self, args, log, **kwargs):
        """Starts args with output to the file log; returns the Popen."""
        out = open(log, "ab")
        env = dict(self.env, **kwargs.pop("env", {}))
        try:
            process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       env=env, start_new_session=True, **kwargs)
        finally:
            out.close()
        self.started.append(process)
        return process

    def tree(self):
        """The live processes below those started, and every marked one."""
        self.reap()
        children = _children()
        pids = set(_marked(self.tag))
        todo = [p.pid for p in self.started] + [c for c in children.get(os.getpid(), [])] + list(pids)
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                if child not in pids:
                    pids.add(child)
                    todo.append(child)
        pids.update(p.pid for p in self.started if p.poll() is None)
        pids.discard(os.getpid())
        return {pid for pid in pids if _alive(pid)}

    def stop_all(self):
        """SIGTERM to each process started (last first) and all below it, SIGKILL after 5 s."""
        for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 2.0)):
            pids = self.tree()
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            end = time.monotonic() + grace
            while time.monotonic() < end:
                for p in self.started:
                    p.poll()
                if not self.tree():
                    break
                time.sleep(0.05)
        for p in self.started:
            try:
                p.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass

    def leftovers(self):
        """What is still running: the tree, and `pgrep -f` on the test's folder."""
        pids = self.tree()
        pgrep = subprocess.run(["pgrep", "-f", self.folder], capture_output=True, text=True)
        pids.update(int(p) for p in pgrep.stdout.split() if int(p) != os.getpid())
        described = []
        for pid in sorted(pids):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
                described.append(f"{pid} {command}")
            except OSError:
                pass
        return described


_registry = []


def _stop_everything():
    for processes in reversed(_registry):
        processes.stop_all()


def _on_signal(signum, frame):
    _stop_everything()
    sys.exit(128 + signum)


atexit.register(_stop_everything)
for _sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(_sig, _on_signal)


def temporary_folder(name):
    """A fresh folder (mode 0700, as munged and sshd want their files' folder)."""
    folder = os.path.realpath(tempfile.mkdtemp(prefix=f"fourier-{name}-"))
    os.chmod(folder, 0o700)
    return folder


# --- The collection and its reference. ---


class DaemonCase(unittest.TestCase):
    """A test whose daemons start in setUp, in a temporary folder of its
    own, and are stopped by pid in tearDown, also when the test fails; a
    daemon that cannot start fails the test with the reason. A subclass
    names what it starts (`what`, for the message) and starts it in
    start_daemons."""

    kind = "cluster"
    what = "the daemons"

    def start_daemons(self):
        raise NotImplementedError

    def setUp(self):
        self.folder = temporary_folder(self.kind)
        self.processes = Processes(self.folder)
        try:
            self.start_daemons()
        except CannotStart as e:
            self.tearDown()
            self.fail(f"{self.what} cannot start here: {e}")

    def tearDown(self):
        self.processes.stop_all()
        left = self.processes.leftovers()
        if not left:
            shutil.rmtree(self.folder, ignore_errors=True)
        self.assertEqual([], left, "processes left behind")

def make_collection(data, count=320, long_names=(), seed=29):
    """count sample files of 300 to 3,000 samples under data, in three folders.

    The names in long_names (relative to data's parent) hold 262,144
    samples instead (one file, copied): work enough that a task stopped
    at its first result is still running. Returns the names relative to
    data's parent, as `find data` lists them.
    """
    rng = random.Random(seed)
    names = collection_names(data, count)
    long_copy = None
    for i, name in enumerate(names):
        path = os.path.join(os.path.dirname(data), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if name in long_names and long_copy:
            shutil.copyfile(long_copy, path)
            continue
        rate = rng.choice((500, 1000, 2000, 4000))
        samples = 262144 if name in long_names else rng.randrange(300, 3000)
        tone, level = rng.uniform(5, rate / 2.5), rng.uniform(0.2, 2.0)
        noise = random.Random(seed * 1000 + i)
        w, step = 2 * math.pi * tone, 1.0 / rate
        with open(path, "w") as f:
            f.write("t,accel\n")
            f.writelines(f"{n * step:.6f},{1 + level * math.sin(w * n * step) + noise.gauss(0, 0.05):.6f}\n"
                         for n in range(samples))
        if name in long_names:
            long_copy = path
    return names


def collection_names(data, count=320):
    """The names make_collection gives: press-000.csv ... in line-1/, line 2/ and spare/ in turn."""
    return [os.path.join(os.path.basename(data), ("line-1", "line 2", "spare")[i % 3], f"press-{i:03d}.csv")
            for i in range(count)]


def _plain_run(args):
    path, work = args
    with open(path, "rb") as f:
        samples = sum(1 for _ in f) - 1
    points = 1
    while points < samples:
        points *= 2
    os.makedirs(work)
    shutil.copyfile(path, os.path.join(work, "in.csv"))
    with open(os.path.join(work, "setting.ini"), "w") as f:
        f.write(f"'in.csv' {samples} {points} -1 'out.csv'\n")
    run = subprocess.run([FOURIER], cwd=work, capture_output=True)
    if run.returncode != 0:
        raise AssertionError(f"fourier on {path}: status {run.returncode}: {run.stderr.decode(errors='replace')}")
    with open(os.path.join(work, "out.csv"), "rb") as f:
        result = f.read()
    shutil.rmtree(work)
    return result


def reference(top, names, scratch):
    """name -> the bytes of fourier's own spectrum of the file (one plain run per file; one per copy)."""
    first = {}
    for name in names:
        with open(os.path.join(top, name), "rb") as f:
            first.setdefault(f.read(), name)
    distinct = list(first.values())
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = dict(zip(distinct, pool.map(_plain_run, [(os.path.join(top, n), os.path.join(scratch, str(i)))
                                                            for i, n in enumerate(distinct)])))
    ref = {}
    for name in names:
        with open(os.path.join(top, name), "rb") as f:
            ref[name] = results[first[f.read()]]
    return ref


def result_name(name):
    """The result of data/X/NAME.csv under results/: results/X/NAME.spectrum.csv."""
    inner = name.split(os.sep, 1)[1]
    return os.path.join("results", inner[: -len(".csv")] + ".spectrum.csv")


def shard(names, k, n):
    """The names of shard k of n: in the order of the names' bytes, the k-th and every n-th after it."""
    return sorted(names, key=os.fsencode)[k - 1::n]


# --- The checks. ---

def results_on_disk(top):
    """Every file below top/results, relative to top."""
    found = []
    for folder, _, files in os.walk(os.path.join(top, "results")):
        found.extend(os.path.relpath(os.path.join(folder, f), top) for f in files)
    return sorted(found)


def cut_results(top, names, ref):
    """The files under a final result name that are not the whole reference result."""
    bad = []
    for name in names:
        path = os.path.join(top, result_name(name))
        if os.path.exists(path):
            with open(path, "rb") as f:
                if f.read() != ref[name]:
                    bad.append(result_name(name))
    return bad


def strays(top, names):
    """Files under results/ that are neither a result nor a manifest (partial files, say)."""
    wanted = {result_name(n) for n in names}
    return [f for f in results_on_disk(top) if f not in wanted and os.path.basename(f) not in BOOKKEEPING]


def read_summary(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def manifest_names(top):
    """result path (relative to top) -> how many manifest entries name it."""
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    from fourier_companion import manifest
    counts = {}
    for folder, _, _ in os.walk(os.path.join(top, "results")):
        for result in manifest.read_manifest(folder):
            key = os.path.relpath(os.path.join(folder, result), top)
            counts[key] = counts.get(key, 0) + 1
    return counts


def check_complete(test, top, names, ref, outcomes):
    """A finished collection: every result whole, nothing else, each file once in the summary.

    outcomes: name -> the outcome word the joined summary must give.
    """
    test.assertEqual([], cut_results(top, names, ref), "results that differ from the plain run")
    test.assertEqual(sorted(result_name(n) for n in names),
                     sorted(f for f in results_on_disk(top) if os.path.basename(f) not in BOOKKEEPING),
                     "the results on disk")
    test.assertEqual([], strays(top, names))
    rows = read_summary(os.path.join(top, "summary.csv"))
    files = [r["file"] for r in rows]
    test.assertEqual(sorted(names, key=os.fsencode), files, "the joined summary names each file once, in file order")
    shards = [r for f in sorted(os.listdir(os.path.join(top, "summaries"))) if f.endswith(".csv")
              for r in read_summary(os.path.join(top, "summaries", f))]
    key = lambda r: r["file"]
    test.assertEqual(sorted(shards, key=key), sorted(rows, key=key), "the joined summary holds the shards' lines")
    got = {r["file"]: r["outcome"] for r in rows}
    test.assertEqual({n: (outcomes[n], got.get(n)) for n in outcomes if outcomes[n] != got.get(n)}, {}, "outcomes: (wanted, got)")
    for r in rows:
        test.assertEqual(os.path.join(top, result_name(r["file"])), os.path.normpath(os.path.join(top, r["result"])))
    test.assertEqual({result_name(n): 1 for n in names}, manifest_names(top), "the manifests name each result once")

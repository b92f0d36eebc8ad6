#!/usr/bin/env python3
"""fourier-batch against the real fourier: every result byte for byte equal
to a plain run of fourier with its own setting.ini (on the plain shape, or on
the prepared values written out), whatever the names, the checks, the
outcomes, the parallel jobs, the shards or the signals.

    FOURIER=build/release/fourier FOURIER_BATCH=build/release/fourier-batch \\
        python3 tests/batch/batch_test.py [TestClass ...]
"""
import csv
import json
import io
import math
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

FOURIER = os.path.abspath(os.environ.get("FOURIER", "build/release/fourier"))
BATCH = os.path.abspath(os.environ.get("FOURIER_BATCH", "build/release/fourier-batch"))
# The companions' package, for the tests that check its parts directly.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools"))

# The report variables of the caller must not change the runs.
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.startswith(("FOR_", "FORT", "TBK_", "FOURIER_"))}


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def samples(n, seed=0, newline=b"\n", spacing=0.001):
    """A header line and n sample lines of a made-up signal."""
    lines = [b"t,signal"]
    for i in range(n):
        value = math.sin(0.37 * i + seed) * (1 + seed % 5) + 0.25 * ((i * 7 + seed) % 11)
        lines.append(b"%.6f,%.9f" % (i * spacing, value))
    return newline.join(lines) + newline


def power_of_two_from(n):
    fft = 2
    while fft < n:
        fft *= 2
    return fft


def plain_run(data, point_count, fft_length, direction=-1):
    """The result of one fourier run on `data`, by the book: a folder of its
    own with the file and a setting.ini."""
    with tempfile.TemporaryDirectory() as folder:
        write(os.path.join(folder, "in.csv"), data)
        write(os.path.join(folder, "setting.ini"), b"'in.csv' %d %d %d 'out.csv'\n" % (point_count, fft_length, direction))
        subprocess.run([FOURIER], cwd=folder, env=CLEAN_ENV, check=True, timeout=120)
        return read(os.path.join(folder, "out.csv"))


def listing(folder):
    """Every file under folder, relative, as bytes."""
    found = []
    for top, dirs, files in os.walk(os.fsencode(folder)):
        for name in files:
            found.append(os.path.relpath(os.path.join(top, name), os.fsencode(folder)))
    return sorted(found)


def prepared_run(values, times, point_count, fft_length):
    """fourier on a file of the given single-precision values, written with
    the digits that read back exactly: what a prepared copy must give."""
    lines = [b"t,v"] + [b"%r,%r" % (float(t), float(v)) for t, v in zip(times, values)]
    return plain_run(b"\n".join(lines) + b"\n", point_count, fft_length)


def read_summary(path):
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        return list(csv.DictReader(f))


class BatchCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="batch-test-")
        self.root = self.tmp.name
        self.data = os.path.join(self.root, "data")
        self.jobs_tmp = os.path.join(self.root, "jobs")  # TMPDIR of the batch
        os.makedirs(self.data)
        os.makedirs(self.jobs_tmp)

    def tearDown(self):
        self.tmp.cleanup()

    def env(self):
        return dict(CLEAN_ENV, TMPDIR=self.jobs_tmp)

    def batch(self, *args, stdin=None, cwd=None):
        return subprocess.run(
            [BATCH, "--fourier", FOURIER, *args],
            cwd=cwd or self.data,
            env=self.env(),
            input=stdin,
            stdin=None if stdin is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=300,
        )

    def summary_rows(self, *args):
        path = os.path.join(self.root, "summary.csv")
        done = self.batch("--summary", path, *args)
        return done, {r["file"]: r for r in read_summary(path)}

    def assertNoJobFolders(self):
        self.assertEqual(os.listdir(self.jobs_tmp), [], "job folders left behind")


def lines_of(header, rows, newline=b"\n"):
    return newline.join([header] + rows) + newline


def timed(n, step=0.001, start=0.0, value=lambda i: math.sin(0.37 * i)):
    return [b"%.6f,%.6f" % (start + i * step, value(i)) for i in range(n)]


class Checks(BatchCase):
    """Every file of the table in one batch: its outcome, the line named, the
    reason, and nothing written for a file that fails."""

    CASES = [
        # name, text, outcome, line, a part of the message
        ("comma.csv", lines_of(b"t,v", timed(20)), "succeeded", "", ""),
        ("logger.csv", b"\xef\xbb\xbftime;value\r\n" + lines_of(b"", [b" 0.000  1.5 ", b"0.001\t2.5,ok", b"", b"0.002 , -3e-1, 7"], b"\r\n")[2:] + b"\r\n\x1a\r\nnot read\n", "succeeded", "", ""),
        ("tabs-comma.csv", lines_of(b"t\tv", [b"0,000\t1,25", b"0,001\t0,75"]), "failed", "2", "a decimal comma"),
        ("semicolons.csv", lines_of(b"t;v", [b"0;1,5", b"1;2,5"]), "failed", "2", "a decimal comma"),
        ("nan.csv", lines_of(b"t,v", timed(5) + [b"0.005,nan"] + timed(3, start=0.006)), "failed", "7", "the value is not finite"),
        ("inf-time.csv", lines_of(b"t,v", [b"0,1", b"inf,2", b"0.002,3"]), "failed", "3", "the time is not finite"),
        ("huge.csv", lines_of(b"t,v", [b"0,1", b"1,1e39", b"2,3"]), "failed", "3", "beyond the single-precision range"),
        ("unix-time.csv", lines_of(b"t,v", timed(50, start=1700000000.0)), "failed", "2", "too large for single precision"),
        ("restart.csv", lines_of(b"t,v", timed(10) + timed(10)), "failed", "12", "the time does not increase"),
        ("gap.csv", lines_of(b"t,v", timed(10) + timed(10, start=0.011)), "failed", "12", "departs from the mean step"),
        ("header-only.csv", b"t,v\n", "failed", "", "no sample after the header line"),
        ("empty.csv", b"", "failed", "", "the file is empty"),
        ("one-value.csv", lines_of(b"t,v", [b"0,1", b"0.001", b"0.002,3"]), "failed", "3", "one value on the line"),
        ("null.csv", lines_of(b"t,v", [b"0,1", b"0.001, ,2", b"0.002,3"]), "failed", "3", "an empty field"),
        ("fortran.csv", lines_of(b"t,v", [b"0,1", b"0.001,2.5D0", b"0.002,3"]), "failed", "3", "not a plain decimal"),
        ("na.csv", lines_of(b"t,v", [b"0,1", b"0.001,#N/A", b"0.002,3"]), "failed", "3", "#N/A is not a number"),
    ]

    def test_the_table(self):
        for name, text, *_ in self.CASES:
            write(os.path.join(self.data, name), text)
        done, rows = self.summary_rows(*[c[0] for c in self.CASES], "missing.csv")
        self.assertEqual(done.returncode, 1, done.stderr)
        for name, text, outcome, line, said in self.CASES:
            with self.subTest(name):
                row = rows[name]
                self.assertEqual((row["outcome"], row["line"], row["report"]), (outcome, line, ""), row["message"])
                self.assertIn(said, row["message"])
                result = os.path.join(self.data, name[:-4] + ".spectrum.csv")
                self.assertEqual(os.path.exists(result), outcome == "succeeded")
                if line:  # stderr names FILE:LINE and the line's text
                    shown = text.split(b"\n")[int(line) - 1].rstrip(b"\r").decode()
                    self.assertIn(f"{name}:{line}: {row['message']}\n", done.stderr.decode())
                    self.assertIn(f'"{shown}"', row["message"])
        self.assertEqual(rows["missing.csv"]["outcome"], "failed")
        self.assertIn("No such file or directory", rows["missing.csv"]["message"])
        # What the plain shape means: the logger's file is read as this one.
        expected = plain_run(lines_of(b"t,v", [b"0,1.5", b"0.001,2.5", b"0.002,-0.3"]), 3, 4)
        self.assertEqual(read(os.path.join(self.data, "logger.spectrum.csv")), expected)
        self.assertEqual(rows["logger.csv"]["point_count"], "3")
        self.assertNoJobFolders()

    def test_no_checks_leaves_the_file_to_fourier_and_finds_the_line_of_its_report(self):
        cases = [
            # text, outcome, report, line
            (lines_of(b"t,v", [b"0,1", b"0.001,2.5D0", b"0.002,3"]), "succeeded", "", ""),
            (lines_of(b"t,v", [b"0,1", b"0.001,x", b"0.002,3"]), "failed", "59", "3"),
            (lines_of(b"t,v", [b"0,1", b"0.001,T", b"0.002,3"]), "failed", "64", "3"),
            (lines_of(b"t,v", [b"0,1", b"0.001,2", b"0.002"]), "failed", "24", "4"),
        ]
        for text, outcome, report, line in cases:
            with self.subTest(text=text):
                write(os.path.join(self.data, "f.csv"), text)
                done, rows = self.summary_rows("--no-checks", "--force", "f.csv")
                row = rows["f.csv"]
                self.assertEqual((row["outcome"], row["report"], row["line"]), (outcome, report, line), row["message"])
                if outcome == "succeeded":
                    self.assertEqual(read(os.path.join(self.data, "f.spectrum.csv")), plain_run(text, 3, 4))
                    continue
                self.assertEqual(done.returncode, 1)
                path = os.path.join(self.data, "f.csv")
                self.assertTrue(row["message"].startswith(f"forrtl: severe ({report}): "), row["message"])
                self.assertIn(f"file {path} (at line {line}: ", row["message"])
                self.assertIn(f"f.csv:{line}: forrtl: severe ({report})", done.stderr.decode())
        # fourier opens the file by its real path; the report names it as
        # the user did, through a linked folder.
        os.symlink(self.data, os.path.join(self.root, "via link"))
        given = os.path.join(self.root, "via link", "f.csv")
        done, rows = self.summary_rows("--no-checks", "--force", given)
        self.assertIn(f"unit 15, file {given} (at line 4: ", rows[given]["message"])
        # A ".." after a link is the link's: a file where the name's text
        # alone would lead is not the one read.
        os.makedirs(os.path.join(self.data, "sub"))
        os.symlink(os.path.join(self.data, "sub"), os.path.join(self.root, "deep"))
        write(os.path.join(self.root, "f.csv"), lines_of(b"t,v", timed(3)))
        given = os.path.join(self.root, "deep", "..", "f.csv")
        done, rows = self.summary_rows("--no-checks", "--force", given)
        self.assertEqual((rows[given]["outcome"], rows[given]["line"]), ("failed", "4"), rows[given]["message"])


class Plain(BatchCase):
    def test_200_files_at_16_jobs_equal_a_loop_of_plain_runs(self):
        expected = {}
        for i in range(200):
            n = 2 + (i * 37) % 300
            newline = b"\r\n" if i % 7 == 0 else b"\n"
            data = samples(n, seed=i, newline=newline)
            if i % 5 == 0:
                data += newline  # a trailing empty line is no sample
            if i % 11 == 0:
                data = data.replace(newline, newline + b"  " + newline, 3)  # blank lines between samples
            name = f"f{i:03d}.csv"
            write(os.path.join(self.data, name), data)
            expected[f"f{i:03d}.spectrum.csv"] = plain_run(data, n, power_of_two_from(n))
        names = sorted(os.listdir(self.data))
        done = self.batch("-j", "16", *names)
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 200 files: 200 succeeded, 0 failed\n"))
        self.assertEqual(done.stdout, b"")
        for name, result in expected.items():
            self.assertEqual(read(os.path.join(self.data, name)), result, name)
        hidden = {".fourier-batch.manifest.json", ".fourier-batch.manifest.lock"}
        self.assertEqual(set(os.listdir(self.data)) - set(names) - set(expected), hidden)
        self.assertNoJobFolders()

    def test_inverse_and_fft_length(self):
        data = samples(100, seed=3)
        write(os.path.join(self.data, "run.csv"), data)
        done = self.batch("--fft-length", "256", "run.csv")
        self.assertEqual(done.returncode, 0, done.stderr)
        spectrum = read(os.path.join(self.data, "run.spectrum.csv"))
        self.assertEqual(spectrum, plain_run(data, 100, 256))
        # The inverse of a result file: point_count = fft_length = its lines.
        done = self.batch("--inverse", "run.spectrum.csv")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(os.path.join(self.data, "run.signal.csv")), plain_run(spectrum, 256, 256, 1))

    def test_small_files_run_two_a_cpu_by_default(self):
        # A stand-in for fourier that waits for the others (at most 20 s)
        # and writes how many runs it saw start.
        fake = os.path.join(self.root, "fake-fourier")
        arrived = os.path.join(self.root, "arrived")
        os.makedirs(arrived)
        write(fake, b'#!/bin/sh\ntouch "$ARRIVED/$$"\ni=0\n'
              b'while [ "$(ls "$ARRIVED" | wc -l)" -lt "$WANT" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n'
              b'ls "$ARRIVED" | wc -l | tr -d " " > out.csv\n')
        os.chmod(fake, 0o755)
        want = 2 * len(os.sched_getaffinity(0))
        names = [f"f{i:02d}.csv" for i in range(want)]
        for name in names:
            write(os.path.join(self.data, name), samples(4))
        done = subprocess.run([BATCH, "--fourier", fake, *names], cwd=self.data, capture_output=True, timeout=60,
                              env=dict(self.env(), ARRIVED=arrived, WANT=str(want)))
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in names:
            self.assertEqual(read(os.path.join(self.data, name[:-4] + ".spectrum.csv")), b"%d\n" % want, name)

    def test_threads_per_run_share_the_cpus(self):
        # A stand-in for fourier that writes the FOURIER_THREADS it got as its result.
        fake = os.path.join(self.root, "fake-fourier")
        write(fake, b'#!/bin/sh\nprintf "%s" "$FOURIER_THREADS" > out.csv\n')
        os.chmod(fake, 0o755)
        cpus = len(os.sched_getaffinity(0))
        for name in ("a.csv", "b.csv", "c.csv"):
            write(os.path.join(self.data, name), samples(4))
        for args, files, threads in ((["-j", "2"], ["a.csv", "b.csv", "c.csv"], cpus // 2), ([], ["a.csv"], cpus)):
            with self.subTest(args=args, files=files):
                for name in os.listdir(self.data):
                    if name.endswith(".spectrum.csv"):  # the stand-in's, not results
                        os.unlink(os.path.join(self.data, name))
                done = subprocess.run(
                    [BATCH, "--fourier", fake, "--force", *args, *files],
                    cwd=self.data, env=dict(self.env(), FOURIER_THREADS="7"), capture_output=True, timeout=60,
                )
                self.assertEqual(done.returncode, 0, done.stderr)
                for name in files:
                    self.assertEqual(read(os.path.join(self.data, name[:-4] + ".spectrum.csv")), b"%d" % max(1, threads))

    def test_results_copied_from_another_file_system(self):
        other = "/dev/shm"
        if not os.access(other, os.W_OK) or os.stat(other).st_dev == os.stat(self.data).st_dev:
            self.skipTest(f"{other} is not another writable file system")
        names = [f"x{i}.csv" for i in range(6)]
        for i, name in enumerate(names):
            write(os.path.join(self.data, name), samples(30 + i, seed=i))
        with tempfile.TemporaryDirectory(dir=other) as jobs:
            done = subprocess.run(
                [BATCH, "--fourier", FOURIER, *names], cwd=self.data, env=dict(CLEAN_ENV, TMPDIR=jobs), capture_output=True, timeout=300
            )
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(os.listdir(jobs), [])
        self.assertEqual(sorted(n for n in os.listdir(self.data) if not n.startswith(".")),
                         sorted(names + [n[:-4] + ".spectrum.csv" for n in names]))
        for i, name in enumerate(names):
            result = os.path.join(self.data, name[:-4] + ".spectrum.csv")
            self.assertEqual(read(result), plain_run(samples(30 + i, seed=i), 30 + i, 32 if i < 3 else 64), name)
        # Made as fourier makes a file: read and write for all, less the umask.
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(os.stat(result).st_mode & 0o777, 0o666 & ~umask)

    def test_a_progress_line_on_a_terminal_only(self):
        import pty

        for i in range(40):
            write(os.path.join(self.data, f"p{i:02d}.csv"), samples(5000, seed=i))
        try:
            master, slave = pty.openpty()
        except OSError as e:
            self.skipTest(f"no terminal to be had: {e}")
        try:
            batch = subprocess.Popen(
                [BATCH, "--fourier", FOURIER, "-j", "2", *sorted(os.listdir(self.data))],
                cwd=self.data, env=self.env(), stdout=subprocess.DEVNULL, stderr=slave,
            )
            os.close(slave)
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other end has gone
                    break
                if not chunk:
                    break
                shown += chunk
            self.assertEqual(batch.wait(timeout=300), 0)
        finally:
            os.close(master)
        # The line is rewritten in place and cleared before the count line.
        self.assertRegex(shown, rb"\rfourier-batch: \d+ of 40 files, \d+ s")
        self.assertTrue(shown.endswith(b"\rfourier-batch: 40 files: 40 succeeded, 0 failed\r\n"), shown[-200:])

    def test_a_prepared_copy_is_read_by_fourier_as_the_prepared_values(self):
        import numpy as np
        from fourier_companion import prepare

        rng = np.random.default_rng(7)
        n = 3000
        t = np.arange(n) * 0.0005
        y = 2.5 + 0.001 * np.arange(n) + np.sin(2 * np.pi * 97.3 * t) + 1e-3 * rng.standard_normal(n)
        text = lines_of(b"t,v", [b"%.7f,%.9g" % (a, b) for a, b in zip(t, y)])
        write(os.path.join(self.data, "p.csv"), text)
        stored = np.array([float(line.split(b",")[1]) for line in text.split(b"\n")[1:-1]]).astype(np.float32)
        times = np.array([float(line.split(b",")[0]) for line in text.split(b"\n")[1:-1]]).astype(np.float32)
        for detrend, window in (("mean", "rect"), ("linear", "hann"), ("none", "flattop")):
            with self.subTest(detrend=detrend, window=window):
                done = self.batch("--force", "--detrend", detrend, "--window", window, "p.csv")
                self.assertEqual(done.returncode, 0, done.stderr)
                values = prepare.prepare_values(stored.astype(np.float64), detrend, window).astype(np.float32)
                self.assertEqual(read(os.path.join(self.data, "p.spectrum.csv")), prepared_run(values, times, n, 4096))
        self.assertEqual(read(os.path.join(self.data, "p.csv")), text)

    def test_the_written_digits_read_back_as_every_single_precision_number(self):
        import io as bytes_io
        import numpy as np
        from fourier_companion import samples as sample_file

        rng = np.random.default_rng(11)
        bits = rng.integers(0, 2**32, size=200000, dtype=np.uint64).astype(np.uint32)
        bits[:6] = [0, 0x80000000, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x3DCCCCCD]
        values = sample_file.stored_single(bits.view(np.float32)[np.isfinite(bits.view(np.float32))])
        out = bytes_io.BytesIO()
        sample_file.write_samples(out, "t,v", values, values)
        back = sample_file.read_samples("x.csv", out.getvalue())
        self.assertTrue(np.array_equal(back.y.view(np.uint32), values.view(np.uint32)))
        self.assertTrue(np.array_equal(back.x.view(np.uint32), values.view(np.uint32)))


class Outcomes(BatchCase):
    def outcome(self, *args):
        done, rows = self.summary_rows(*args)
        self.assertLess(done.returncode, 2, done.stderr)
        return {f: (r["outcome"], r["fft_length"]) for f, r in rows.items()}

    def test_kept_only_for_the_same_bytes_and_options(self):
        write(os.path.join(self.data, "a.csv"), samples(100, seed=1))
        result = os.path.join(self.data, "a.spectrum.csv")
        steps = [
            ((), "succeeded", "128"),
            ((), "kept", "128"),
            (("--detrend", "mean"), "remade", "128"),
            (("--remove-mean",), "kept", "128"),
            (("--fft-length", "65536"), "remade", "65536"),
            (("--fft-length", "65536"), "kept", "65536"),
            ((), "remade", "128"),
            (("--force",), "remade", "128"),
        ]
        for args, outcome, fft_length in steps:
            with self.subTest(args=args, outcome=outcome):
                self.assertEqual(self.outcome(*args, "a.csv")["a.csv"], (outcome, fft_length))
                self.assertEqual(read(result).count(b"\n"), int(fft_length) + 1)
        # Other bytes in the input; a result that no manifest knows of.
        write(os.path.join(self.data, "a.csv"), samples(100, seed=2))
        self.assertEqual(self.outcome("a.csv")["a.csv"], ("remade", "128"))
        self.assertEqual(read(result), plain_run(samples(100, seed=2), 100, 128))
        os.unlink(os.path.join(self.data, ".fourier-batch.manifest.json"))
        self.assertEqual(self.outcome("a.csv")["a.csv"], ("remade", "128"))
        with open(os.path.join(self.data, ".fourier-batch.manifest.json"), encoding="utf-8") as f:
            entry = json.load(f)["results"]["a.spectrum.csv"]
        self.assertEqual((entry["input"], entry["point_count"], entry["fft_length"]), ("a.csv", 100, 128))

    def test_results_and_summaries_are_left_out_and_an_input_is_never_replaced(self):
        write(os.path.join(self.data, "a.csv"), samples(10, seed=1))
        write(os.path.join(self.data, "b.csv"), samples(10, seed=2))
        self.assertEqual(self.batch("--summary", "s.csv", "a.csv", "b.csv").returncode, 0)
        # *.csv again: the results and the summary are no inputs.
        rows = self.outcome(*sorted(n for n in os.listdir(self.data) if not n.startswith(".")))
        self.assertEqual(rows, {"a.csv": ("kept", "16"), "b.csv": ("kept", "16"), "a.spectrum.csv": ("left out", ""),
                                "b.spectrum.csv": ("left out", ""), "s.csv": ("left out", "")})
        # A sample file named like a result, in the list with its "input":
        # refused before anything runs, whatever --force says.
        write(os.path.join(self.data, "x.csv"), samples(10, seed=3))
        write(os.path.join(self.data, "x.spectrum.csv"), samples(12, seed=4))
        for force in ((), ("--force",)):
            done = self.batch(*force, "x.csv", "x.spectrum.csv")
            self.assertEqual(done.returncode, 2)
            self.assertIn("x.csv", done.stderr.decode())
            self.assertIn("x.spectrum.csv, which is an input", done.stderr.decode())
            self.assertEqual(read(os.path.join(self.data, "x.spectrum.csv")), samples(12, seed=4))
        # Not in the list: x.csv fails, the file stays.
        done = self.batch("--force", "x.csv")
        self.assertEqual(done.returncode, 1)
        self.assertIn("exists and is not a result of fourier", done.stderr.decode())
        self.assertEqual(read(os.path.join(self.data, "x.spectrum.csv")), samples(12, seed=4))

    def test_folders_and_out_dir_keep_the_tree(self):
        for name in ("site1/x.csv", "site2/x.csv", "site2/deep/y.csv", "site2/.hidden/z.csv", "site2/.w.csv", "notes.txt"):
            write(os.path.join(self.data, name), samples(9, seed=len(name)))
        done = self.batch("--out-dir", "../out", ".")
        self.assertEqual(done.returncode, 0, done.stderr)
        out = os.path.join(self.root, "out")
        self.assertEqual(listing(out), sorted([b"site1/x.spectrum.csv", b"site2/x.spectrum.csv", b"site2/deep/y.spectrum.csv",
                                   b"site1/.fourier-batch.manifest.json", b"site1/.fourier-batch.manifest.lock",
                                   b"site2/.fourier-batch.manifest.json", b"site2/.fourier-batch.manifest.lock",
                                   b"site2/deep/.fourier-batch.manifest.json", b"site2/deep/.fourier-batch.manifest.lock"]))
        self.assertEqual(read(os.path.join(out, "site2/deep/y.spectrum.csv")), plain_run(samples(9, seed=16), 9, 16))
        # Results beside the inputs, then --out-dir: the results are left
        # out, and the tree starts at the one folder given.
        self.assertEqual(self.batch("site1").returncode, 0)
        rows = self.outcome("--out-dir", "../out", "site1")
        self.assertEqual(rows, {"site1/x.csv": ("succeeded", "16"), "site1/x.spectrum.csv": ("left out", "")})
        self.assertTrue(os.path.exists(os.path.join(out, "x.spectrum.csv")))
        # A folder with no *.csv: nothing to do.
        os.makedirs(os.path.join(self.data, "empty"))
        done = self.batch("--out-dir", "../out", "empty")
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 0 files: 0 succeeded, 0 failed\n"))

    def test_hidden_partial_copies_of_an_interrupted_run_are_removed(self):
        write(os.path.join(self.data, "a.csv"), samples(10))
        host = socket.gethostname().split(".")[0]
        gone, alive = 2**22 + 12345, os.getpid()
        stale = [f".a.spectrum.csv.{host}.{gone}-0.part", f".a.spectrum.csv.{gone}-140234-0.part"]
        live = f".a.spectrum.csv.{host}.{alive}-0.part"
        for name in stale + [live]:
            write(os.path.join(self.data, name), b"Freq,Amp")
        self.assertEqual(self.batch("a.csv").returncode, 0)
        left = os.listdir(self.data)
        self.assertIn(live, left)
        for name in stale:
            self.assertNotIn(name, left)

    def test_usage_errors_run_nothing(self):
        write(os.path.join(self.data, "a.csv"), samples(4))
        write(os.path.join(self.data, "a.txt"), samples(4))
        write(os.path.join(self.data, "notes.csv"), b"my notes\n")
        cases = [
            (["--shard", "0/3", "a.csv"], "--shard"),
            (["-j", "0", "a.csv"], "--jobs"),
            (["--fft-length", "1000", "a.csv"], "--fft-length"),
            (["--remove-mean", "--inverse", "a.csv"], "--detrend"),
            (["--peaks", "2", "--inverse", "a.csv"], "--peaks"),
            (["--no-checks", "--window", "hann", "a.csv"], "--no-checks"),
            (["--window", "kaiser", "a.csv"], "--window"),
            (["a.csv", "a.txt"], "would both write a.spectrum.csv"),
            (["--summary", "notes.csv", "a.csv"], "not a summary"),
            (["--summary", "no/folder/s.csv", "a.csv"], "--summary"),
            (["--no-such-option", "a.csv"], "--no-such-option"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                done = self.batch(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(said, done.stderr.decode())
                self.assertEqual(sorted(os.listdir(self.data)), ["a.csv", "a.txt", "notes.csv"])
                self.assertNoJobFolders()
        done = subprocess.run([BATCH, "--fourier", "/no/such/fourier", "a.csv"], cwd=self.data, env=self.env(), capture_output=True)
        self.assertEqual(done.returncode, 2)

    def test_the_version_is_the_projects(self):
        tree = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
        with open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(fourier VERSION ([0-9.]+)", f.read()).group(1)
        for script in (BATCH, os.path.join(tree, "tools", "fourier-batch")):
            done = subprocess.run([script, "--version"], capture_output=True, timeout=60)
            self.assertEqual((done.returncode, done.stdout), (0, f"fourier-batch {version}\n".encode()), script)


class Launcher(BatchCase):
    def test_the_python_with_numpy_whatever_comes_first_on_path(self):
        tree = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
        fake = os.path.join(self.root, "bin")
        # A python3 without the packages first on PATH (as pyenv or a venv).
        write(os.path.join(fake, "python3"), b'#!/bin/sh\nexec ' + sys.executable.encode() + b' -S "$@"\n')
        os.chmod(os.path.join(fake, "python3"), 0o755)
        write(os.path.join(self.data, "a.csv"), samples(8))
        env = dict(self.env(), PATH=fake + os.pathsep + os.environ.get("PATH", ""))
        for script in (BATCH, os.path.join(tree, "tools", "fourier-batch")):
            done = subprocess.run([script, "--fourier", FOURIER, "--force", "a.csv"], cwd=self.data, env=env,
                                  capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
        done = subprocess.run([BATCH, "a.csv"], cwd=self.data, capture_output=True, timeout=60,
                              env=dict(env, FOURIER_PYTHON=os.path.join(fake, "python3")))
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertRegex(done.stderr.decode(), r"\Afourier-batch: needs numpy \(Debian package python3-numpy\) for \S+\n\Z")


class Peaks(BatchCase):
    def test_the_dominant_tone_with_an_offset_and_a_drift(self):
        # 2 s at 4 kHz: 1.5 V offset, a drift of 0.4 V, 0.78 at 1019.37 Hz
        # (between two lines), 0.3 at 403.1 Hz.
        n, rate = 8000, 4000.0
        text = lines_of(b"t,v", [b"%.6f,%.7f" % (i / rate, 1.5 + 0.4 * i / n + 0.78 * math.sin(2 * math.pi * 1019.37 * i / rate)
                                                  + 0.3 * math.sin(2 * math.pi * 403.1 * i / rate)) for i in range(n)])
        write(os.path.join(self.data, "logger.csv"), text)
        line = rate / 8192
        # Frequencies within 0.1 line from Hann; flat top for amplitudes;
        # the plain rect window only finds the tone first.
        for args, tolerance, within in ((("--window", "hann"), 0.02, 0.1), (("--window", "flattop"), 0.005, 0.3),
                                        ((), None, 0.5)):
            with self.subTest(args=args):
                done, rows = self.summary_rows("--force", "--peaks", "2", *args, "logger.csv")
                self.assertEqual(done.returncode, 0, done.stderr)
                row = rows["logger.csv"]
                self.assertEqual(row["detrend"], "linear")  # --peaks alone: no leakage of the mean or the drift
                self.assertAlmostEqual(float(row["peak1_hz"]), 1019.37, delta=within * line)
                self.assertAlmostEqual(float(row["peak2_hz"]), 403.1, delta=within * line)
                if tolerance is not None:
                    self.assertAlmostEqual(float(row["peak1_amplitude"]), 0.78, delta=0.78 * tolerance)
                    self.assertAlmostEqual(float(row["peak2_amplitude"]), 0.3, delta=0.3 * tolerance)
                printed = done.stdout.decode()
                self.assertRegex(printed, r"\Alogger\.csv: 1019\.\d+ Hz 0\.\d+, \d+\.\d+ Hz 0\.\d+\n\Z")
        # A kept result gives its peaks again.
        done, rows = self.summary_rows("--peaks", "2", "logger.csv")
        self.assertEqual(rows["logger.csv"]["outcome"], "kept")
        self.assertAlmostEqual(float(rows["logger.csv"]["peak1_hz"]), 1019.37, delta=0.5 * line)

    def test_a_reader_that_stops_reading_the_peaks_ends_nothing(self):
        # `fourier-batch --peaks 1 ... | head -n 1`: the batch goes on, every
        # result and the whole summary are written.
        names = []
        for i in range(6):
            names.append(f"f{i}.csv")
            write(os.path.join(self.data, names[-1]), lines_of(b"t,v", timed(256, value=lambda k: math.sin(0.2 * k * (i + 1)))))
        summary_path = os.path.join(self.root, "summary.csv")
        command = f"{shlex.quote(BATCH)} --fourier {shlex.quote(FOURIER)} -j 1 --peaks 1 --summary {shlex.quote(summary_path)} f*.csv | head -n 1"
        done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=self.data, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout.decode(), r"\Af0\.csv: [0-9.]+ Hz [0-9.]+\n\Z")
        self.assertNotIn(b"Broken pipe", done.stderr)
        self.assertEqual([r["outcome"] for r in read_summary(summary_path)], ["succeeded"] * 6)
        for name in names:
            self.assertTrue(os.path.exists(os.path.join(self.data, name[:-4] + ".spectrum.csv")), name)

    def test_one_file_of_ones_own(self):
        write(os.path.join(self.data, "mine.csv"), lines_of(b"t,v", [b"%.4f,%.6f" % (i / 1000, math.cos(2 * math.pi * 62.5 * i / 1000)) for i in range(1000)]))
        done = self.batch("mine.csv")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr.decode(), "fourier-batch: 1 file: 1 succeeded, 0 failed\n"
                         "fourier-batch: mine.csv -> mine.spectrum.csv (point_count 1000, fft_length 1024, 1000 Hz)\n")


class Interrupt(BatchCase):
    def test_a_signal_leaves_whole_results_a_summary_and_the_batch_resumes(self):
        data = samples(30000, seed=4)
        expected = plain_run(data, 30000, 32768)
        names = [f"s{i:02d}.csv" for i in range(30)]
        summary = os.path.join(self.root, "s.csv")
        ways = [
            ("SIGINT to the batch", signal.SIGINT, False, 130),
            ("SIGTERM to the batch", signal.SIGTERM, False, 143),
            ("control-C: SIGINT to the batch and its runs", signal.SIGINT, True, 130),
        ]
        for label, sig, group, status in ways:
            with self.subTest(label):
                shutil.rmtree(self.data)
                for name in names:
                    write(os.path.join(self.data, name), data)
                batch = subprocess.Popen(
                    [BATCH, "--fourier", FOURIER, "-j", "3", "--summary", summary, *names],
                    cwd=self.data, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    start_new_session=True,
                )
                deadline = time.monotonic() + 120
                while not any(n.endswith(".spectrum.csv") for n in os.listdir(self.data)):
                    self.assertLess(time.monotonic(), deadline, "no result appeared")
                    time.sleep(0.005)
                sent = time.monotonic()
                if group:
                    os.killpg(batch.pid, sig)
                else:
                    batch.send_signal(sig)
                _, err = batch.communicate(timeout=120)
                # Well within a second even on a loaded machine (the
                # benchmark measures the time itself).
                self.assertLess(time.monotonic() - sent, 3.0)
                self.assertEqual(batch.returncode, status, err)
                results = [n for n in os.listdir(self.data) if n.endswith(".spectrum.csv")]
                self.assertTrue(0 < len(results) < len(names), results)
                for name in os.listdir(self.data):
                    self.assertFalse(name.endswith(".part"), name)
                for name in results:
                    self.assertEqual(read(os.path.join(self.data, name)), expected, name)
                rows = read_summary(summary)
                self.assertEqual(sorted(r["file"][:-4] + ".spectrum.csv" for r in rows if r["outcome"] == "succeeded"),
                                 sorted(results))
                self.assertNoJobFolders()
                done = self.batch("-j", "3", *names)
                self.assertEqual(
                    done.stderr.decode(),
                    f"fourier-batch: 30 files: {30 - len(results)} succeeded, {len(results)} kept, 0 failed\n",
                )
                for name in names:
                    self.assertEqual(read(os.path.join(self.data, name[:-4] + ".spectrum.csv")), expected, name)
                self.assertNoJobFolders()


    def test_control_c_in_the_report_ends_the_batch_at_once_and_the_page_stays(self):
        names = [f"r{i:03d}.csv" for i in range(400)]
        for name in names:
            write(os.path.join(self.data, name), lines_of(b"t,v", timed(1000)))
        report = os.path.join(self.root, "report")
        summary = os.path.join(self.root, "s.csv")
        self.assertEqual(self.batch("-q", "--report", report, *names[:2]).returncode, 0)
        page = read(os.path.join(report, "index.html"))
        before = sorted(os.listdir(report))
        # The report of 400 files takes seconds; control-C as it starts.
        batch = subprocess.Popen([BATCH, "--fourier", FOURIER, "-q", "-j", "2", "--summary", summary, "--report", report,
                                  *names], cwd=self.data, env=self.env(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, start_new_session=True)
        deadline = time.monotonic() + 120
        while not any(n.endswith(".part") for n in os.listdir(report)):
            self.assertLess(time.monotonic(), deadline, "no report started")
            self.assertIsNone(batch.poll(), "the batch ended before its report")
            time.sleep(0.002)
        sent = time.monotonic()
        os.killpg(batch.pid, signal.SIGINT)
        _, err = batch.communicate(timeout=120)
        self.assertLess(time.monotonic() - sent, 1.0)
        self.assertEqual(batch.returncode, 130, err)
        self.assertIn(b"the report was ended by SIGINT", err)
        self.assertEqual(read(os.path.join(report, "index.html")), page)
        self.assertEqual(sorted(os.listdir(report)), before)
        self.assertEqual([(r["file"], r["outcome"]) for r in read_summary(summary)],
                         [(n, "kept" if n in names[:2] else "succeeded") for n in names])
        self.assertNoJobFolders()


class Names(BatchCase):
    def test_names_of_any_bytes_and_length(self):
        deep = os.path.join(self.data, *(["a folder, with a name of forty chars "] * 8))
        names = [
            "plain.csv",
            "with blanks and, a comma.csv",
            "Ann's run.csv",
            'say "cheese".csv',
            "'quoted'.csv",
            "noextension",
            "CON.csv",
            "nul",
            "caf\u00e9 \u00fcber.csv",
            os.fsdecode(b"bytes \xff\xfe.csv"),
            os.path.join(deep, "deep.csv"),
        ]
        self.assertGreater(len(names[-1]), 300)
        expected = {}
        for i, name in enumerate(names):
            data = samples(20 + i, seed=i)
            write(os.path.join(self.data, name), data)
            stem = name[:-4] if name.endswith(".csv") else name
            expected[stem + ".spectrum.csv"] = plain_run(data, 20 + i, power_of_two_from(20 + i))
        listed = b"\0".join(os.fsencode(n) for n in names) + b"\0"
        done = self.batch("-0", stdin=listed)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name, result in expected.items():
            self.assertEqual(read(os.path.join(self.data, name)), result, name)
        self.assertNoJobFolders()
        # The same files named on the command line, the results in a deep folder.
        out = os.path.join(deep, "results")
        done = self.batch("--out-dir", out, *names[:-1])
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in names[:-1]:
            stem = name[:-4] if name.endswith(".csv") else name
            self.assertEqual(read(os.path.join(out, stem + ".spectrum.csv")), expected[stem + ".spectrum.csv"], name)

    def test_options_between_names_and_a_name_like_an_option(self):
        for name in ("a.csv", "b.csv", "-c.csv"):
            write(os.path.join(self.data, name), samples(8))
        done = self.batch("a.csv", "-j", "2", "b.csv", "--", "-c.csv")
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 3 files: 3 succeeded, 0 failed\n"))
        self.assertEqual(read(os.path.join(self.data, "-c.spectrum.csv")), plain_run(samples(8), 8, 8))

    def test_a_list_on_standard_input_one_name_a_line(self):
        for name in ("b.csv", "a b.csv"):
            write(os.path.join(self.data, name), samples(8))
        done = self.batch(stdin=b"b.csv\n\na b.csv\n")
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 2 files: 2 succeeded, 0 failed\n"))
        self.assertEqual(sorted(n for n in os.listdir(self.data) if not n.startswith(".")),
                         ["a b.csv", "a b.spectrum.csv", "b.csv", "b.spectrum.csv"])


    def test_a_worker_killed_outright_leaves_its_files_failed_not_lost(self):
        # A stand-in for fourier that kills the worker process running it.
        fake = os.path.join(self.root, "killer")
        write(fake, b"#!/bin/sh\nkill -9 $PPID\nsleep 1\n")
        os.chmod(fake, 0o755)
        names = ["a.csv", "b.csv", "c.csv"]
        for name in names:
            write(os.path.join(self.data, name), samples(8))
        summary = os.path.join(self.root, "s.csv")
        done = subprocess.run([BATCH, "--fourier", fake, "-j", "2", "--summary", summary, *names], cwd=self.data,
                              env=self.env(), capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        rows = read_summary(summary)
        self.assertEqual([(r["file"], r["outcome"]) for r in rows], [(n, "failed") for n in names])
        self.assertEqual([n for n in os.listdir(self.data) if n.endswith(".spectrum.csv")], [])


class Shards(BatchCase):
    def make(self, count, pattern="n{:02d} x.csv"):
        names = [pattern.format(i) for i in range(count)]
        for i, name in enumerate(names):
            write(os.path.join(self.data, name), samples(6 + i, seed=i))
        return names

    def test_shards_are_disjoint_and_complete(self):
        names = self.make(10)
        seen = []
        for k in (1, 2, 3):
            summary = os.path.join(self.root, f"shard{k}.csv")
            done = self.batch("--shard", f"{k}/3", "--summary", summary, *reversed(names))
            self.assertEqual(done.returncode, 0, done.stderr)
            seen.append([r["file"] for r in read_summary(summary)])
        self.assertEqual(seen, [names[0::3], names[1::3], names[2::3]])
        # The folder given to each shard in turn, holding the results of
        # the shards before it: the same split, each result left out by
        # the shard of its input.
        shutil.rmtree(self.data)
        names = self.make(10)
        seen = []
        for k in (1, 2, 3):
            summary = os.path.join(self.root, f"shard{k}.csv")
            done = self.batch("--shard", f"{k}/3", "--summary", summary, ".")
            self.assertEqual(done.returncode, 0, done.stderr)
            seen.append({r["file"][2:]: r["outcome"] for r in read_summary(summary)})
        for k, rows in enumerate(seen):
            self.assertEqual({n: o for n, o in rows.items() if o == "succeeded"}, {n: "succeeded" for n in names[k::3]})
            for name, outcome in rows.items():
                if outcome != "succeeded":
                    self.assertEqual(outcome, "left out")
                    self.assertIn(name.replace(".spectrum", ""), names[k::3])

    def test_a_shard_opens_only_its_own_files_and_refuses_what_the_list_refuses(self):
        # The files of the other shards are FIFOs: opening one would hold
        # the task forever.
        names = self.make(9)
        for name in names[1::3] + names[2::3]:
            os.unlink(os.path.join(self.data, name))
            os.mkfifo(os.path.join(self.data, name))
        done = subprocess.run([BATCH, "--fourier", FOURIER, "--shard", "1/3", "--summary", "../s.csv", *names],
                              cwd=self.data, env=self.env(), capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([r["file"] for r in read_summary(os.path.join(self.root, "s.csv"))], names[0::3])
        # A sample file named as another's result, in another shard: every
        # shard refuses the list, whichever holds the two.
        shutil.rmtree(self.data)
        names = self.make(3, "{}.csv")
        write(os.path.join(self.data, "1.spectrum.csv"), samples(9))
        listed = sorted(names + ["1.spectrum.csv"], key=os.fsencode)
        self.assertNotEqual(listed.index("1.csv") % 3, listed.index("1.spectrum.csv") % 3)
        for k in (1, 2, 3):
            done = self.batch("--force", "--shard", f"{k}/3", *listed)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn("the result of 1.csv would be 1.spectrum.csv, which is an input", done.stderr.decode())
        self.assertEqual(read(os.path.join(self.data, "1.spectrum.csv")), samples(9))
        # Once results lie beside their inputs, the same command is a list
        # of inputs and their results, kept and left out.
        os.unlink(os.path.join(self.data, "1.spectrum.csv"))
        self.assertEqual(self.batch(*names).returncode, 0)
        listed = sorted(n for n in os.listdir(self.data) if not n.startswith("."))
        outcomes = {}
        for k in (1, 2, 3):
            done, rows = self.summary_rows("--shard", f"{k}/3", *listed)
            self.assertEqual(done.returncode, 0, done.stderr)
            outcomes.update((f, r["outcome"]) for f, r in rows.items())
        self.assertEqual(outcomes, {n: "kept" if n.endswith(".csv") and ".spectrum" not in n else "left out" for n in listed})

    def test_shards_writing_one_folder_at_once_keep_one_manifest(self):
        names = self.make(24)
        runs = [subprocess.Popen([BATCH, "--fourier", FOURIER, "-q", "-j", "2", "--shard", f"{k}/3", *names],
                                 cwd=self.data, env=self.env(), stderr=subprocess.PIPE) for k in (1, 2, 3)]
        for p in runs:
            _, err = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 0, err)
        with open(os.path.join(self.data, ".fourier-batch.manifest.json"), encoding="utf-8") as f:
            recorded = json.load(f)["results"]
        self.assertEqual(sorted(recorded), sorted(n[:-4] + ".spectrum.csv" for n in names))
        done = self.batch(*names)
        self.assertEqual(done.stderr, b"fourier-batch: 24 files: 0 succeeded, 24 kept, 0 failed\n")

    def test_three_shards_joined_equal_one_run_of_the_list(self):
        # The same list (samples, a file that fails, a result and a summary
        # that are left out) in two folders: once unsharded, once as three
        # shards whose summaries are joined in another order.
        names = self.make(10)
        write(os.path.join(self.data, "bad.csv"), lines_of(b"t,v", [b"0,1", b"0.001,nan", b"0.002,3"]))
        write(os.path.join(self.data, "old.spectrum.csv"), plain_run(samples(8), 8, 8))
        self.assertEqual(self.batch("--summary", "earlier.csv", names[0]).returncode, 0)
        os.unlink(os.path.join(self.data, names[0][:-4] + ".spectrum.csv"))
        os.unlink(os.path.join(self.data, ".fourier-batch.manifest.json"))
        listed = [*reversed(names), "bad.csv", "old.spectrum.csv", "earlier.csv"]
        shutil.copytree(self.data, os.path.join(self.root, "whole"))
        whole = subprocess.run([BATCH, "--fourier", FOURIER, "--peaks", "2", "--summary", "../whole.csv", *listed],
                               cwd=os.path.join(self.root, "whole"), env=self.env(), capture_output=True, timeout=300)
        self.assertEqual(whole.returncode, 1, whole.stderr)
        parts = []
        for k in (3, 1, 2):
            parts.append(os.path.join(self.root, f"part{k}.csv"))
            done = self.batch("--peaks", "2", "--shard", f"{k}/3", "--summary", parts[-1], *listed)
            self.assertIn(done.returncode, (0, 1), done.stderr)
        joined = os.path.join(self.root, "all.csv")
        done = self.batch("--join-summaries", joined, *parts)
        self.assertEqual(done.returncode, 0, done.stderr)
        # No column differs: the rows hold the names as given, and the
        # results' names relative to the folder the batch ran in.
        self.assertEqual(read(joined).decode(), read(os.path.join(self.root, "whole.csv")).decode())
        rows = read_summary(joined)
        self.assertEqual([r["file"] for r in rows], sorted(listed, key=os.fsencode))
        self.assertEqual(sorted(r["outcome"] for r in rows), ["failed", "left out", "left out"] + ["succeeded"] * 10)
        # A file in two summaries: refused, naming it and both, nothing written.
        os.unlink(joined)
        done = self.batch("--join-summaries", joined, parts[0], parts[1], parts[0])
        self.assertEqual(done.returncode, 1)
        first = read_summary(parts[0])[0]["file"]
        self.assertIn(f"{first} is in both {parts[0]} and {parts[0]}", done.stderr.decode())
        self.assertFalse(os.path.exists(joined))

    def test_gnu_parallel_over_four_shards(self):
        if not shutil.which("parallel"):
            self.skipTest("GNU parallel is not installed (tools/install-deps installs it)")
        names = self.make(13)
        # The manual's recipe, without the hosts: the quoted command's shell
        # expands the names itself, blanks and all.
        command = f"{shlex.quote(BATCH)} --fourier {shlex.quote(FOURIER)} -q -j 2 --shard {{}}/4 *.csv"
        done = subprocess.run(
            ["parallel", "--will-cite", command, ":::", "1", "2", "3", "4"],
            cwd=self.data,
            env=self.env(),
            capture_output=True,
            timeout=300,
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        for i, name in enumerate(names):
            n = 6 + i
            self.assertEqual(read(os.path.join(self.data, name[:-4] + ".spectrum.csv")), plain_run(samples(n, seed=i), n, power_of_two_from(n)), name)
        self.assertNoJobFolders()



if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)

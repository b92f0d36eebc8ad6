#!/usr/bin/env python3
"""fourier-batch against the real fourier: every result byte for byte equal
to a plain run of fourier with its own setting.ini, whatever the names, the
failures, the parallel jobs, the shards or the signals.

    FOURIER=build/release/fourier FOURIER_BATCH=build/release/fourier-batch \\
        python3 tests/batch/batch_test.py [TestClass ...]
"""
import csv
import io
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

FOURIER = os.path.abspath(os.environ.get("FOURIER", "build/release/fourier"))
BATCH = os.path.abspath(os.environ.get("FOURIER_BATCH", "build/release/fourier-batch"))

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

    def assertNoJobFolders(self):
        self.assertEqual(os.listdir(self.jobs_tmp), [], "job folders left behind")


class ManyFiles(BatchCase):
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
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 200 files: 200 succeeded, 0 kept, 0 failed\n"))
        self.assertEqual(done.stdout, b"")
        for name, result in expected.items():
            self.assertEqual(read(os.path.join(self.data, name)), result, name)
        self.assertEqual(len(os.listdir(self.data)), 400)  # no setting.ini, nothing hidden
        self.assertNoJobFolders()

    def test_inverse_and_fft_length(self):
        data = samples(100, seed=3)
        write(os.path.join(self.data, "run.csv"), data)
        done = self.batch("--fft-length", "256", "run.csv")
        self.assertEqual(done.returncode, 0, done.stderr)
        spectrum = read(os.path.join(self.data, "run.spectrum.csv"))
        self.assertEqual(spectrum, plain_run(data, 100, 256))
        # The inverse of a result file: point_count = fft_length = its lines,
        # and run.spectrum.csv gives run.signal.csv.
        done = self.batch("--inverse", "run.spectrum.csv")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(os.path.join(self.data, "run.signal.csv")), plain_run(spectrum, 256, 256, 1))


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
        self.assertEqual(sorted(os.listdir(self.data)), sorted(names + [n[:-4] + ".spectrum.csv" for n in names]))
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
        self.assertRegex(shown, rb"\rfourier-batch: \d+ of 40 files, 0 failed, 0:\d\d elapsed")
        self.assertTrue(shown.endswith(b"\rfourier-batch: 40 files: 40 succeeded, 0 kept, 0 failed\r\n"), shown[-200:])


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
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 3 files: 3 succeeded, 0 kept, 0 failed\n"))
        self.assertEqual(read(os.path.join(self.data, "-c.spectrum.csv")), plain_run(samples(8), 8, 8))

    def test_a_list_on_standard_input_one_name_a_line(self):
        for name in ("b.csv", "a b.csv"):
            write(os.path.join(self.data, name), samples(8))
        done = self.batch(stdin=b"b.csv\n\na b.csv\n")
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 2 files: 2 succeeded, 0 kept, 0 failed\n"))
        self.assertEqual(sorted(os.listdir(self.data)), ["a b.csv", "a b.spectrum.csv", "b.csv", "b.spectrum.csv"])


class Failures(BatchCase):
    def test_each_failure_reported_and_nothing_else_lost(self):
        write(os.path.join(self.data, "good1.csv"), samples(10, 1))
        write(os.path.join(self.data, "good2.csv"), samples(40, 2))
        write(os.path.join(self.data, "syntax.csv"), b"t,v\n0,1\n0.001,1.0;2.0\n0.002,3\n")
        write(os.path.join(self.data, "empty.csv"), b"")
        write(os.path.join(self.data, "one.csv"), b"t,v\n0,1\n\n")
        os.mkdir(os.path.join(self.data, "folder.csv"))
        write(os.path.join(self.data, "kept.csv"), samples(10, 3))
        write(os.path.join(self.data, "kept.spectrum.csv"), b"an older result\n")
        names = ["good1.csv", "good2.csv", "syntax.csv", "missing.csv", "empty.csv", "one.csv", "folder.csv", "kept.csv"]
        done = self.batch("--summary", "../summary.csv", *names)
        path = os.path.join(self.data, "syntax.csv")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(
            done.stderr.decode(),
            "fourier-batch: 8 files: 2 succeeded, 1 kept, 5 failed\n"
            "empty.csv: status 3: setting.ini: point_count is 0; it must be from 2 to fft_length (2)\n"
            "folder.csv: status missing: cannot be read: not a regular file\n"
            "missing.csv: status missing: cannot be read: No such file or directory\n"
            "one.csv: status 3: setting.ini: point_count is 1; it must be from 2 to fft_length (2)\n"
            f"syntax.csv: status 59: forrtl: severe (59): list-directed I/O syntax error, unit 15, file {path}\n",
        )
        self.assertEqual(read(os.path.join(self.data, "good1.spectrum.csv")), plain_run(samples(10, 1), 10, 16))
        self.assertEqual(read(os.path.join(self.data, "good2.spectrum.csv")), plain_run(samples(40, 2), 40, 64))
        self.assertEqual(read(os.path.join(self.data, "kept.spectrum.csv")), b"an older result\n")
        self.assertEqual(
            sorted(os.listdir(self.data)),
            sorted(names[:3] + ["empty.csv", "one.csv", "folder.csv", "kept.csv", "good1.spectrum.csv", "good2.spectrum.csv", "kept.spectrum.csv"]),
        )
        rows = {r["file"]: r for r in read_summary(os.path.join(self.root, "summary.csv"))}
        self.assertEqual([r["file"] for r in read_summary(os.path.join(self.root, "summary.csv"))], sorted(names))
        self.assertEqual(
            {f: (r["status"], r["point_count"], r["fft_length"], r["result"]) for f, r in rows.items()},
            {
                "empty.csv": ("3", "0", "2", ""),
                "folder.csv": ("missing", "", "", ""),
                "good1.csv": ("0", "10", "16", "good1.spectrum.csv"),
                "good2.csv": ("0", "40", "64", "good2.spectrum.csv"),
                "kept.csv": ("kept", "10", "16", "kept.spectrum.csv"),
                "missing.csv": ("missing", "", "", ""),
                "one.csv": ("3", "1", "2", ""),
                "syntax.csv": ("59", "3", "4", ""),
            },
        )
        self.assertTrue(rows["syntax.csv"]["report"].startswith("forrtl: severe (59): "))
        self.assertNoJobFolders()
        # --force runs the kept file again.
        done = self.batch("--force", "kept.csv")
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 1 files: 1 succeeded, 0 kept, 0 failed\n"))
        self.assertEqual(read(os.path.join(self.data, "kept.spectrum.csv")), plain_run(samples(10, 3), 10, 16))

    def test_usage_errors_run_nothing(self):
        write(os.path.join(self.data, "a.csv"), samples(4))
        write(os.path.join(self.data, "a.txt"), samples(4))
        cases = [
            (["--shard", "0/3", "a.csv"], "--shard"),
            (["--shard", "4/3", "a.csv"], "--shard"),
            (["-j", "0", "a.csv"], "--jobs"),
            (["--fft-length", "1000", "a.csv"], "--fft-length"),
            (["--fft-length", "2147483648", "a.csv"], "--fft-length"),
            (["--remove-mean", "--inverse", "a.csv"], "--remove-mean"),
            (["--peaks", "2", "--inverse", "a.csv"], "--peaks"),
            (["a.csv", "a.txt"], "would both write a.spectrum.csv"),
            (["a.csv", "./a.csv"], "given twice"),
            (["--no-such-option", "a.csv"], "--no-such-option"),
            (["--summary", "no/folder/s.csv", "a.csv"], "--summary"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                done = self.batch(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(said, done.stderr.decode())
                self.assertEqual(sorted(os.listdir(self.data)), ["a.csv", "a.txt"])
                self.assertNoJobFolders()
        done = subprocess.run([BATCH, "--fourier", "/no/such/fourier", "a.csv"], cwd=self.data, env=self.env(), capture_output=True)
        self.assertEqual(done.returncode, 2)

    def test_the_version_is_the_projects(self):
        tree = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
        with open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(fourier VERSION ([0-9.]+)", f.read()).group(1)
        # The built copy carries it; the script in the tree reads it from CMakeLists.txt.
        for script in (BATCH, os.path.join(tree, "tools", "fourier-batch")):
            done = subprocess.run([script, "--version"], capture_output=True, timeout=60)
            self.assertEqual((done.returncode, done.stdout), (0, f"fourier-batch {version}\n".encode()), script)

    def test_a_result_of_the_list_is_left_out(self):
        # fourier-batch *.csv, given again once the results are there.
        write(os.path.join(self.data, "a.csv"), samples(4))
        self.assertEqual(self.batch("a.csv").returncode, 0)
        done = self.batch("a.csv", "a.spectrum.csv")
        self.assertEqual((done.returncode, done.stderr), (0, b"fourier-batch: 1 files: 0 succeeded, 1 kept, 0 failed\n"))
        self.assertEqual(sorted(os.listdir(self.data)), ["a.csv", "a.spectrum.csv"])


class Interrupt(BatchCase):
    def test_a_signal_leaves_whole_results_and_the_batch_resumes(self):
        data = samples(30000, seed=4)
        expected = plain_run(data, 30000, 32768)
        names = [f"s{i:02d}.csv" for i in range(30)]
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
                    [BATCH, "--fourier", FOURIER, "-j", "3", *names],
                    cwd=self.data,
                    env=self.env(),
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    start_new_session=True,
                )
                deadline = time.monotonic() + 120
                while not any(n.endswith(".spectrum.csv") for n in os.listdir(self.data)):
                    self.assertLess(time.monotonic(), deadline, "no result appeared")
                    time.sleep(0.005)
                if group:
                    os.killpg(batch.pid, sig)
                else:
                    batch.send_signal(sig)
                _, err = batch.communicate(timeout=120)
                self.assertEqual(batch.returncode, status, err)
                results = [n for n in os.listdir(self.data) if n not in names]
                self.assertTrue(0 < len(results) < len(names), results)
                for name in results:
                    self.assertTrue(name.endswith(".spectrum.csv"), name)  # nothing hidden, no setting.ini
                    self.assertEqual(read(os.path.join(self.data, name)), expected, name)
                self.assertNoJobFolders()
                done = self.batch("-j", "3", *names)
                self.assertEqual(
                    done.stderr.decode(),
                    f"fourier-batch: 30 files: {30 - len(results)} succeeded, {len(results)} kept, 0 failed\n",
                )
                for name in names:
                    self.assertEqual(read(os.path.join(self.data, name[:-4] + ".spectrum.csv")), expected, name)
                self.assertNoJobFolders()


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


class MeanAndPeaks(BatchCase):
    def test_a_dc_offset_hides_the_tone_until_the_mean_is_removed(self):
        # 10 s at 1 kHz of 1 g plus 0.05 g at 31 Hz, padded to 16384 points.
        lines = ["t,accel_g"] + ["%.3f,%.9f" % (n / 1000, 1 + 0.05 * math.sin(2 * math.pi * 31 * n / 1000)) for n in range(10000)]
        data = ("\n".join(lines) + "\n").encode()
        path = os.path.join(self.data, "logger.csv")
        write(path, data)
        before = os.stat(path)
        summary = os.path.join(self.root, "s.csv")

        def peak():
            row = read_summary(summary)[0]
            self.assertEqual((row["point_count"], row["fft_length"]), ("10000", "16384"))
            return float(row["peak1_amplitude"]), float(row["peak1_hz"])

        self.assertEqual(self.batch("--peaks", "1", "--summary", summary, "logger.csv").returncode, 0)
        amplitude, hz = peak()
        self.assertEqual((round(amplitude, 2), round(hz, 3)), (0.98, 0.061))
        plain = read(os.path.join(self.data, "logger.spectrum.csv"))
        self.assertEqual(plain, plain_run(data, 10000, 16384))

        done = self.batch("--peaks", "3", "--remove-mean", "--force", "--summary", summary, "logger.csv")
        self.assertEqual(done.returncode, 0, done.stderr)
        amplitude, hz = peak()
        self.assertEqual((round(amplitude, 4), round(hz, 3)), (0.0497, 31.006))
        self.assertEqual(read(path), data)
        self.assertEqual(os.stat(path).st_mtime_ns, before.st_mtime_ns)
        # The run transformed the values minus their mean: the mean of the
        # values as stored (single precision) taken off, written exactly.
        spectrum = read(os.path.join(self.data, "logger.spectrum.csv"))
        self.assertLess(float(spectrum.split(b"\n")[1].split(b",")[1]), 1e-4)

    def test_peaks_read_as_tone_amplitudes(self):
        # The README's check: 1.0 at 62.5 Hz on a constant 0.25, on a line.
        lines = ["t,signal"] + ["%.3f,%.9f" % (n / 1000, 0.25 + math.cos(2 * math.pi * 62.5 * n / 1000)) for n in range(1024)]
        write(os.path.join(self.data, "tone.csv"), ("\n".join(lines) + "\n").encode())
        summary = os.path.join(self.root, "s.csv")
        self.assertEqual(self.batch("--peaks", "2", "--summary", summary, "tone.csv").returncode, 0)
        row = read_summary(summary)[0]
        self.assertEqual((row["peak1_hz"], round(float(row["peak1_amplitude"]), 6)), ("62.5", 1.0))
        self.assertLess(float(row["peak2_amplitude"]), 1e-5)

    def test_the_mean_read_as_fourier_reads_the_values(self):
        summary = os.path.join(self.root, "s.csv")
        cases = [
            # file text, status, the values whose mean is removed
            (b"t v\r\n0 1.5\r\n\r\n1, 2.5D0\r\n2\t\t+.5e1\r\n", "0", [1.5, 2.5, 5.0]),
            (b"t,v\n0 1 7\n1,2,8\n", "0", [1.0, 2.0]),  # what follows the value is never read
            (b"t,v\n0,1/\n1 2)\n", "0", [1.0, 2.0]),  # nor a slash or parenthesis after it
            (b"t,v\n0,1\n1,2*3\n", "missing", None),  # a repeat count: not read for the mean
            (b"t,v\n0,1\n1,,3\n", "missing", None),  # a null value
            (b"t,v\n0,1\n1,x\n", "59", None),  # fourier's own report
        ]
        for text, status, values in cases:
            with self.subTest(text=text):
                write(os.path.join(self.data, "m.csv"), text)
                done = self.batch("--remove-mean", "--force", "--summary", summary, "m.csv")
                row = read_summary(summary)[0]
                self.assertEqual(row["status"], status, done.stderr)
                self.assertEqual(read(os.path.join(self.data, "m.csv")), text)
                if values is None:
                    self.assertFalse(os.path.exists(os.path.join(self.data, "m.spectrum.csv")))
                    continue
                n = len(values)
                # fourier reads the file as these values ...
                plain = b"t,v\n" + b"".join(b"%d,%s\n" % (i, repr(v).encode()) for i, v in enumerate(values))
                self.assertEqual(plain_run(text, n, power_of_two_from(n)), plain_run(plain, n, power_of_two_from(n)))
                # ... and the batch transformed them less their mean.
                mean = math.fsum(values) / len(values)
                copy = b"t,v\n" + b"".join(b"%d,%s\n" % (i, repr(v - mean).encode()) for i, v in enumerate(values))
                self.assertEqual(read(os.path.join(self.data, "m.spectrum.csv")), plain_run(copy, n, power_of_two_from(n)))
                os.unlink(os.path.join(self.data, "m.spectrum.csv"))
        self.assertNoJobFolders()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)

#!/usr/bin/env python3
"""The preparation and the peak rule of fourier_companion, held to
scipy.signal on the same numbers, and the peak goal on 500 generated files
run through fourier-batch and the real fourier.

    FOURIER=build/release/fourier FOURIER_BATCH=build/release/fourier-batch \\
        /usr/bin/python3 tests/peaks/peaks_test.py [TestClass ...]

scipy is the reference here only; the companions use numpy alone.
"""
import csv
import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import scipy.signal as ss

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from fourier_companion import peaks, prepare  # noqa: E402

FOURIER = os.path.abspath(os.environ.get("FOURIER", "build/release/fourier"))
BATCH = os.path.abspath(os.environ.get("FOURIER_BATCH", "build/release/fourier-batch"))
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.startswith(("FOR_", "FORT", "TBK_"))}

SCIPY_WINDOW = {"rect": "boxcar", "hann": "hann", "flattop": "flattop"}


class Prepare(unittest.TestCase):
    def test_windows_are_scipys_periodic_windows(self):
        for name in prepare.WINDOWS:
            for n in (1, 2, 3, 4, 5, 8, 1000, 1001, 3 * 65536 + 5):  # the last over several blocks
                with self.subTest(window=name, n=n):
                    w = prepare.window(name, n)
                    np.testing.assert_allclose(w, ss.get_window(SCIPY_WINDOW[name], n), rtol=0, atol=1e-14)
                    self.assertAlmostEqual(prepare.coherent_gain(name, n), w.sum() / n, places=15)
        self.assertEqual([prepare.coherent_gain(name) for name in prepare.WINDOWS], [1.0, 0.5, 0.21557895])

    def test_main_lobe_width_is_where_the_lobe_ends(self):
        # The window's transform, finely sampled: zero at half the stated
        # width, and nowhere zero before it.
        n, fine = 256, 64
        for name in prepare.WINDOWS:
            with self.subTest(window=name):
                spectrum = np.abs(np.fft.fft(prepare.window(name, n), n * fine))
                half = int(prepare.main_lobe_width_lines(name) / 2 * fine)
                self.assertLess(spectrum[half] / spectrum[0], 1e-9)
                self.assertGreater(spectrum[:half - fine // 8].min() / spectrum[0], 1e-6)
        self.assertEqual(prepare.main_lobe_width_lines("hann", 600, 1024), 4 * 1024 / 600)

    def test_detrend_is_scipys(self):
        rng = np.random.default_rng(7)
        t = np.arange(5001)
        cases = {
            "noise, offset and drift": rng.normal(size=t.size) + 40.0 + 1e-3 * t,
            "a constant": np.full(9, 3.25),
            "two samples": np.array([1.0, 4.0]),
            "one sample": np.array([2.5]),
            "float32 values": (rng.normal(size=1000) * 1e3 + 5e4).astype(np.float32),
            "several blocks": rng.normal(size=3 * 65536 + 5) + 1e-4 * np.arange(3 * 65536 + 5),
        }
        for case, y in cases.items():
            with self.subTest(case=case):
                np.testing.assert_array_equal(prepare.detrend(y, "none"), y.astype(np.float64))
                for ours, theirs in (("mean", "constant"), ("linear", "linear")):
                    expected = ss.detrend(y.astype(np.float64), type=theirs)
                    scale = max(1.0, float(np.abs(y).max()))
                    np.testing.assert_allclose(prepare.detrend(y, ours), expected, rtol=0, atol=1e-12 * scale)
        y = np.array([1.0, 2.0, 4.0])
        prepare.prepare_values(y, "linear", "hann")
        np.testing.assert_array_equal(y, [1.0, 2.0, 4.0])  # the caller's array stays
        # overwrite_data: the same values, in the caller's float64 array.
        expected = prepare.prepare_values(y, "linear", "hann")
        self.assertIs(prepare.prepare_values(y, "linear", "hann", overwrite_data=True), y)
        np.testing.assert_array_equal(y, expected)

    def test_unknown_names_are_refused(self):
        for call in (lambda: prepare.window("hamming", 8), lambda: prepare.detrend([1.0], "quadratic"),
                     lambda: prepare.coherent_gain("boxcar"), lambda: prepare.prepare_values([1.0], "mean", "kaiser")):
            with self.assertRaises(ValueError):
                call()


def scipy_rule(amp, k, distance, n_lines=None, power=1.0):
    """The peak rule said with scipy.signal.find_peaks: the local maxima of
    lines -1 .. N/2 + 1 (line -1 mirrors line 1, and past the end of amp
    line N/2 + 1 mirrors N/2 - 1), each raised to the top of the parabola
    through it and its neighbours (fitted to the amplitudes to the power),
    then those at least `distance` apart,
    line 0 taking part but never reported, the k largest."""
    amp = np.asarray(amp, dtype=np.float64)
    n = n_lines or amp.size
    last = min(n // 2, amp.size - 1)
    right = amp[last + 1] if last + 1 < amp.size else amp[last - 1]
    segment = np.concatenate(([amp[1]], amp[: last + 1], [right]))
    found, plateaus = ss.find_peaks(segment, plateau_size=1)
    raised = segment.copy()
    for i, size in zip(found, plateaus["plateau_sizes"]):
        if size <= 2:
            a, b, c = segment[i - 1: i + 2] ** power
            raised[i] = (b - (a - c) ** 2 / (8 * (a - 2 * b + c))) ** (1 / power)
    found, _ = ss.find_peaks(raised, distance=max(1, distance))
    lines = [int(i) - 1 for i in found if i != 1]
    lines.sort(key=lambda line: (-raised[line + 1], line))
    return lines[:k]


def ours(amp, k, distance, **options):
    return [p.line for p in peaks.find_peaks(amp, k, distance, **options)]


class Rule(unittest.TestCase):
    def test_the_issues_amplitudes(self):
        amp = [5, 1, 3, 3, 4, 0.5, 0.2, 0.1]
        # Line 0 is the mean, lines 2-3 a plateau rising into line 4: one peak.
        self.assertEqual(ours(amp, 3, 1), [4])
        self.assertEqual(list(ss.find_peaks(amp)[0]), [4])
        # Line 4 lies within 5 lines of the larger mean: its leakage.
        self.assertEqual(ours(amp, 3, 5), [])

    def test_against_scipy_on_random_tables(self):
        rng = np.random.default_rng(31)
        for case in range(300):
            n = int(rng.choice([8, 16, 64, 1024, 8192]))
            size = n if case % 2 else n // 2 + 1  # whole results and first halves
            if case % 3 == 0:
                amp = rng.integers(0, 4, size).astype(np.float64)  # plateaus and ties
                distance = 1.0  # ties decide nothing without a distance
            else:
                amp = rng.random(size) ** 3
                distance = float(rng.choice([1, 1.5, 2, 4, 7.3, 60]))
                if case % 5 == 0:
                    amp[rng.integers(0, size, 3)] = np.nan
            k = int(rng.choice([1, 3, 10, 40]))
            window, power = ("hann", 0.23) if case % 4 == 1 else ("rect", 1.0)
            with self.subTest(case=case, n=n, size=size, k=k, distance=distance, window=window):
                self.assertEqual(ours(amp, k, distance, fft_length=n, window=window),
                                 scipy_rule(amp, k, math.ceil(distance), n, power))

    def test_edges_plateaus_and_the_mean(self):
        table = [
            # (amplitudes, k, distance, expected lines)
            ([0, 0, 5, 1, 0, 0, 0, 0], 3, 1, [2]),
            ([1, 5, 2, 0, 0, 0, 0, 0], 3, 1, [1]),           # line 1 above line 0
            ([9, 5, 2, 0, 0, 0, 0, 0], 3, 1, []),            # the mean's slope
            ([0, 1, 2, 3, 4], 3, 1, [4]),                    # lines 0..N/2: N/2 mirrored
            ([0, 1, 2, 3, 4, 3.5, 2, 1], 3, 1, [4]),         # N/2 with its own neighbour
            ([0, 1, 2, 3, 4, 5, 2, 1], 3, 1, []),            # beyond N/2 is not searched
            ([0, 1, 2, 2, 2, 1, 0, 0], 3, 1, [3]),           # plateau: its middle
            ([0, 1, 2, 2, 3, 1, 0, 0], 3, 1, [4]),           # plateau rising: no peak
            ([0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0], 9, 1, [7, 5, 3, 1]),
            ([0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0], 9, 3, [7, 3]),
            ([0, 2, 0, 2, 0, 0, 0, 0], 3, 3, [1]),           # equal peaks: the lower line
            ([0, 4, 3.5, 0, 0, 4.2] + [0] * 10, 3, 1, [1, 5]),  # the higher top first, not the higher line
            ([10, 3, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 3, 4, []),   # leakage of the mean
            ([10, 3, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 3, 1, [3]),
            ([1, 3, 5, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 3, 4, [2]),   # a low tone above the mean
            ([2, 1, 5, 1, 0, 0, 0, 0], 3, 4, [2]),
            ([0, 1, np.nan, 1, 0, 0, 0, 0], 3, 1, []),
            ([0, 1, 0, 1], 3, 1, [1]),
        ]
        for amp, k, distance, expected in table:
            with self.subTest(amp=amp, distance=distance):
                self.assertEqual(ours(amp, k, distance), expected)
        amp = [0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0]
        self.assertEqual(ours(amp, 9, 1, first_line=2, last_line=5), [5, 3])
        self.assertEqual(ours(amp, 0, 1), [])

    def test_many_suppressed_candidates(self):
        # Far more local maxima than the first pass looks at, most of them
        # inside the lobes of larger ones.
        rng = np.random.default_rng(5)
        amp = rng.random(1 << 16)
        for k, distance, window, power in ((40, 700, "rect", 1.0), (5, 50, "hann", 0.23), (2000, 3, "hann", 0.23)):
            with self.subTest(k=k, distance=distance):
                self.assertEqual(ours(amp, k, distance, window=window), scipy_rule(amp, k, distance, power=power))


class Interpolation(unittest.TestCase):
    def test_exact_on_a_parabola_of_the_windows_power(self):
        x = np.arange(32, dtype=np.float64)
        for window, power in (("rect", 1.0), ("hann", 0.23)):
            for top in (10.0, 10.3, 10.5, 9.51):
                with self.subTest(window=window, top=top):
                    amp = np.maximum(0.0, 40.0 - (x - top) ** 2) ** (1.0 / power)
                    (p,) = peaks.find_peaks(amp, 1, 1, window=window)
                    self.assertAlmostEqual(p.line + p.offset, top, places=9)
                    self.assertAlmostEqual(p.amplitude / 40.0 ** (1.0 / power), 1.0, places=9)
                    self.assertLessEqual(abs(p.offset), 0.5)

    def test_tones_between_lines(self):
        # A tone anywhere between two lines, with every padding fourier
        # makes (fft_length / point_count from 1 to 2), amplitudes rounded to
        # single precision as in a result file.
        limits = {"hann": (0.002, 0.003), "flattop": (0.001, 0.0002)}  # lines, relative amplitude
        d = 1e-4
        for window, (line_limit, amp_limit) in limits.items():
            worst = [0.0, 0.0]
            for point_count in (513, 600, 777, 1000, 1024):
                n = 1024
                for cycles in np.linspace(50, 51, 13):
                    f = cycles / (point_count * d)
                    t = np.arange(point_count) * d
                    y = prepare.prepare_values(0.7 * np.cos(2 * np.pi * f * t + 1.0), "none", window)
                    amp = (np.abs(np.fft.fft(y, n)) * d).astype(np.float32)
                    (top,) = peaks.tone_peaks(amp, 1, point_count, d, window)
                    worst[0] = max(worst[0], abs(top.frequency_hz - f) * n * d)
                    worst[1] = max(worst[1], abs(top.amplitude / 0.7 - 1.0))
            with self.subTest(window=window, worst=worst):
                self.assertLess(worst[0], line_limit)
                self.assertLess(worst[1], amp_limit)

    def test_flat_top_without_point_count(self):
        # Without the samples' count the lobe cannot be fitted: the line's
        # own amplitude, the plain parabola's offset.
        amp = np.array([0, 1, 3, 9.9, 10, 9.95, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0])
        (p,) = peaks.find_peaks(amp, 1, 10, window="flattop")
        self.assertEqual((p.line, p.amplitude), (4, 10.0))
        self.assertAlmostEqual(p.offset, 0.5 * (9.9 - 9.95) / (9.9 - 20 + 9.95))

    def test_tone_scale(self):
        amp = np.ones(8)
        np.testing.assert_allclose(peaks.tone_amplitude(amp, 4, 0.5), [0.5, 1, 1, 1, 0.5, 1, 1, 1])
        np.testing.assert_allclose(peaks.tone_amplitude(amp[:5], 4, 0.5, 0.5), [1, 2, 2, 2, 1])
        self.assertEqual(peaks.tone_amplitude(0.512, 1024, 0.001), 1.0)
        self.assertEqual(peaks.tone_amplitude(0.5, 4, 0.5, lines=4, fft_length=8), 0.25)


# The peak goal: files like a data logger's, through the real program.

FILES = 500


def make_files(folder, seed=2027):
    """FILES sample files: 1 to 4 tones between lines, a DC offset, a
    linear drift and noise, 1 to 10 kHz, 1,000 to 60,000 samples. Returns,
    per file, its path, its true tones [(hz, amplitude)], the strongest
    first, and the line spacing of its result in Hz."""
    rng = np.random.default_rng(seed)
    made = []
    for i in range(FILES):
        fs = int(rng.integers(1000, 10001))
        m = int(np.exp(rng.uniform(np.log(1000), np.log(60000))))
        bins = 1.0 / m * fs                        # Hz of one line of an unpadded transform
        tones, count = [], int(rng.integers(1, 5))
        while len(tones) < count:
            f = rng.uniform(12 * bins, 0.45 * fs)
            if all(abs(f - g) > 15 * bins for g, _ in tones):
                tones.append((f, float(rng.uniform(0.2, 1.0))))
        tones.sort(key=lambda tone: -tone[1])
        if len(tones) > 1 and tones[0][1] < 1.01 * tones[1][1]:
            # The strongest stands at least 1 % above the next (as 0.859
            # above 0.85 in the user's files): closer, no rule can rank them.
            tones[0] = (tones[0][0], 1.01 * tones[1][1])
        t = np.arange(m) / fs
        y = rng.uniform(-5, 5) + rng.uniform(-3, 3) * t / t[-1] + rng.normal(0, rng.uniform(0.001, 0.01), m)
        for f, a in tones:
            y += a * np.cos(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
        path = os.path.join(folder, f"logger{i:03d}.csv")
        times = [f"{ti:.7f}" for ti in t]
        with open(path, "w") as out:
            out.write("time,signal\n")
            out.write("".join(f"{ti},{yi:.7f}\n" for ti, yi in zip(times, y)))
        # The line spacing of the result, from the spacing fourier computes.
        d = np.float32(np.float32(times[-1]) - np.float32(times[0])) / np.float32(m - 1)
        made.append((path, tones, 1.0 / ((1 << (m - 1).bit_length()) * float(d))))
    return made


def peaks_by_batch(made, folder, options):
    """{path: [(hz, tone amplitude)]} and {path: summary row} of one
    fourier-batch run over the files."""
    summary = os.path.join(folder, "summary-" + "-".join(o.strip("-") for o in options) + ".csv")
    subprocess.run([BATCH, "-q", "--force", "--fourier", FOURIER, *options, "--summary", summary,
                    "--out-dir", os.path.join(folder, "out")] + [p for p, _, _ in made],
                   check=True, env=CLEAN_ENV, timeout=300,
                   stdout=subprocess.DEVNULL)
    with open(summary, newline="") as f:
        rows = {os.path.abspath(row["file"]): row for row in csv.DictReader(f)}
    found = {}
    for path, _, _ in made:
        row = rows.get(os.path.abspath(path), {})
        found[path] = [(float(row[f"peak{j}_hz"]), float(row[f"peak{j}_amplitude"]))
                       for j in range(1, 4) if row.get(f"peak{j}_hz")]
    return found, rows


def measure(made, found):
    """Per file: (is peak 1 the strongest tone, its frequency error in lines,
    its relative amplitude error, is peak 1 within a line of any tone)."""
    rows = []
    for path, tones, line_hz in made:
        got = found[path]
        if not got:
            rows.append((False, math.inf, math.inf, False))
            continue
        hz, amplitude = got[0]
        f, a = tones[0]
        rows.append((abs(hz - f) < 0.5 * line_hz, abs(hz - f) / line_hz, abs(amplitude / a - 1.0),
                     any(abs(hz - g) < line_hz for g, _ in tones)))
    return rows


class Goal(unittest.TestCase):
    """The README's recipe for dominant frequencies on FILES generated files."""

    @classmethod
    def setUpClass(cls):
        cls.folder_handle = tempfile.TemporaryDirectory()
        cls.folder = cls.folder_handle.name
        data = os.path.join(cls.folder, "data")
        os.mkdir(data)
        cls.made = make_files(data)

    @classmethod
    def tearDownClass(cls):
        cls.folder_handle.cleanup()

    def check(self, detrend, window, amplitude_limit):
        options = ["--detrend", detrend, "--window", window, "--peaks", "3"]
        rows = measure(self.made, peaks_by_batch(self.made, self.folder, options)[0])
        first = [r for r in rows if r[0]]
        near = [r for r in first if r[1] <= 0.1]
        close = [r for r in first if r[2] <= amplitude_limit]
        print(f"peaks goal, {' '.join(options)}: peak 1 is the strongest tone in {len(first)} of {len(rows)} "
              f"files, within 0.1 line in {len(near)}, its amplitude within {amplitude_limit:.1%} in "
              f"{len(close)}, both in {len([r for r in near if r[2] <= amplitude_limit])}; worst "
              f"{max(r[1] for r in first):.4f} line, {max(r[2] for r in first):.3%}", file=sys.stderr)
        return rows, first, near, close

    def test_hann_for_frequencies(self):
        rows, first, near, _ = self.check("linear", "hann", 0.02)
        self.assertGreaterEqual(len(first), 0.99 * len(rows))
        self.assertGreaterEqual(len([r for r in near if r[2] <= 0.02]), 0.99 * len(rows))

    def test_flattop_for_amplitudes(self):
        rows, first, near, _ = self.check("linear", "flattop", 0.005)
        self.assertGreaterEqual(len(first), 0.99 * len(rows))
        self.assertGreaterEqual(len([r for r in near if r[2] <= 0.005]), 0.99 * len(rows))

    def test_peaks_alone_never_take_the_mean_or_the_drift(self):
        # --peaks with no other option: linear detrend, rect window. Peak 1
        # may read a tone low (rect) but is always a tone.
        found, summary = peaks_by_batch(self.made, self.folder, ["--peaks", "3"])
        rows = measure(self.made, found)
        self.assertEqual([i for i, r in enumerate(rows) if not r[3]], [])
        self.assertEqual({(row["detrend"], row["window"]) for row in summary.values()}, {("linear", "rect")})


if __name__ == "__main__":
    unittest.main()

"""fourier-plot and fourier_companion.results against results of the built
fourier: the pictures, the envelope, the labels, the tone scale, the y-range,
overlays, the reader's layouts and the error messages.

    plot_test.py CLASS      (one class, as ctest runs them; no argument: all)

FOURIER names the built program, FOURIER_PLOT the tool to test, FOURIER_BATCH
the batch that makes results with a manifest.
"""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from matplotlib.text import Text

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
FOURIER = os.environ.get("FOURIER", os.path.join(SOURCE, "build", "release", "fourier"))
PLOT = os.environ.get("FOURIER_PLOT", os.path.join(SOURCE, "tools", "fourier-plot"))
BATCH = os.environ.get("FOURIER_BATCH", os.path.join(SOURCE, "build", "release", "fourier-batch"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))

from fourier_companion import results  # noqa: E402


def load_tool():
    """The tool as a module, to look into the figure it would save."""
    loader = importlib.machinery.SourceFileLoader("fourier_plot", os.path.join(SOURCE, "tools", "fourier-plot"))
    found = importlib.util.spec_from_loader("fourier_plot", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


TOOL = load_tool()


def run_fourier(folder, t, y, fft_length, direction=-1, name="spectrum.csv", env=None):
    """Writes the samples, runs fourier in folder and returns the result's path."""
    with open(os.path.join(folder, "samples.csv"), "w") as f:
        f.write("t,value\n")
        np.savetxt(f, np.column_stack([t, y]), fmt="%.9g", delimiter=",")
    with open(os.path.join(folder, "setting.ini"), "w") as f:
        f.write(f"'samples.csv'\n{len(t)}\n{fft_length}\n{direction}\n'{name}'\n")
    subprocess.run([FOURIER], cwd=folder, check=True, env=env)
    return os.path.join(folder, name)


def inverse_of(result, name="back.csv"):
    """The inverse transform of a forward result, beside it."""
    folder, given = os.path.split(result)
    with open(result, "rb") as f:
        n = f.read().count(b"\n") - 1
    with open(os.path.join(folder, "setting.ini"), "w") as f:
        f.write(f"'{given}'\n{n}\n{n}\n1\n'{name}'\n")
    subprocess.run([FOURIER], cwd=folder, check=True)
    return os.path.join(folder, name)


def plot(*args, cwd=None):
    return subprocess.run([PLOT, *args], capture_output=True, text=True, cwd=cwd)


def figure_of(*argv):
    args = TOOL.parse_args(list(argv))
    drawn = TOOL.load(args)
    fig = TOOL.make_figure(args, drawn)
    fig.canvas.draw()
    return fig, drawn


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot-test.")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def tones(self, n=1024, d=0.001, tones=((1.0, 62.5),), mean=0.25, noise=0.0, seed=1, fft_length=None, sub=""):
        folder = os.path.join(self.dir, sub) if sub else self.dir
        os.makedirs(folder, exist_ok=True)
        t = np.arange(n) * d
        y = np.full(n, mean)
        for a, f in tones:
            y = y + a * np.sin(2 * np.pi * f * t)
        if noise:
            y = y + np.random.default_rng(seed).normal(0, noise, n)
        return run_fourier(folder, t, y, fft_length or n)


class Reader(Folder):
    def test_fixed_rows_match_the_text(self):
        r = self.tones(noise=0.1)
        got = results.read_result(r)
        want = np.loadtxt(r, delimiter=",", skiprows=1)
        self.assertEqual(got.kind, "forward")
        self.assertEqual(got.n, 1024)
        np.testing.assert_array_equal(np.column_stack([got.x, got.a, got.b]), want)
        self.assertAlmostEqual(got.d, 0.001, places=9)
        part = results.read_result(r, columns="a", lines=(10, 20))
        self.assertIsNone(part.x)
        np.testing.assert_array_equal(part.a, want[10:20, 1])

    def test_other_layouts_give_the_same_values(self):
        # Records wrapped by a short record length, and lines re-ended with LF.
        r = self.tones(noise=0.1)
        wrapped = run_fourier(self.dir, np.arange(1024) * 0.001, np.loadtxt(os.path.join(self.dir, "samples.csv"), delimiter=",", skiprows=1)[:, 1],
                              1024, name="wrapped.csv", env=dict(os.environ, FORT_FMT_RECL="40"))
        with open(wrapped, "rb") as f:
            self.assertEqual(f.read().count(b"\n"), 1 + 3 * 1024)
        lf = self.path("lf.csv")
        with open(r, "rb") as f, open(lf, "wb") as g:
            g.write(f.read().replace(b"\r\n", b"\n"))
        want = results.read_result(r)
        for other in (wrapped, lf):
            got = results.read_result(other)
            for name in "xab":
                np.testing.assert_array_equal(getattr(got, name), getattr(want, name), err_msg=other)

    def test_words_and_inverse(self):
        header = b"Time,Real,Imag,INVERSE,TRANSFORM\r\n"
        lines = [b"  0.0000000E+00 ,                     NaN ,                Infinity",
                 b"      0.5000000 ,       1.25000000000000      ,               -Infinity"]
        path = self.path("words.csv")
        with open(path, "wb") as f:
            f.write(header + b"".join(line.ljust(67) + b"\r\n" for line in lines))
        got = results.read_result(path)
        self.assertEqual(got.kind, "inverse")
        self.assertTrue(np.isnan(got.a[0]))
        self.assertEqual(list(got.b), [np.inf, -np.inf])
        self.assertEqual(list(got.x), [0.0, 0.5])
        self.assertTrue(results.is_result_file(path))
        self.assertFalse(results.is_result_file(os.path.join(self.dir, "samples.csv")))

    def test_a_bad_field_names_its_line(self):
        r = self.tones()
        with open(r, "r+b") as f:
            f.seek(34 + 69 * 5 + 20)
            f.write(b"#N/A")
        with self.assertRaisesRegex(results.ResultError, r"spectrum\.csv:7: not a number"):
            results.read_result(r)


class Pictures(Folder):
    def test_every_view_draws_png_and_svg(self):
        r = self.tones(tones=((1.0, 50.0), (0.5, 120.0)), noise=0.05)
        for options in ([], ["--full"], ["--two-sided", "--tone", "1024"], ["--log", "--peaks", "3", "--xrange", "20:150"]):
            for kind in ("png", "svg"):
                picture = self.path(f"p.{kind}")
                done = plot(*options, r, picture)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, picture + "\n", ""), options)
                with open(picture, "rb") as f:
                    data = f.read()
                if kind == "png":
                    self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                else:
                    self.assertIn(b"<svg", data[:1000])
                    self.assertTrue(data.rstrip().endswith(b"</svg>"))
        # By default the picture is the result's name with .png; nothing else
        # is left in the folder.
        os.remove(self.path("p.png"))
        os.remove(self.path("p.svg"))
        done = plot(r)
        self.assertEqual(done.stdout, self.path("spectrum.png") + "\n")
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(os.stat(self.path("spectrum.png")).st_mode & 0o777, 0o666 & ~mask)
        self.assertEqual(sorted(os.listdir(self.dir)), ["samples.csv", "setting.ini", "spectrum.csv", "spectrum.png"])

    def test_peaks_of_a_full_noisy_spectrum(self):
        # Many local maxima, none equal: the case that once ended in a broken pipe.
        r = self.tones(n=65536, tones=((1.0, 123.4),), noise=1.0)
        done = plot("--peaks", "3", "--full", r, self.path("noisy.png"))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertTrue(os.path.getsize(self.path("noisy.png")) > 0)
        # A reader that stops early ends the table quietly.
        shell = subprocess.run(f"'{PLOT}' --table '{r}' | head -n 1", shell=True, capture_output=True, text=True)
        self.assertEqual(shell.stderr, "")
        self.assertEqual(len(shell.stdout.splitlines()), 1)

    def test_overlay(self):
        a = self.tones(tones=((1.0, 62.5),), sub="a")
        b = self.tones(tones=((0.5, 125.0),), sub="b")
        for args in (["-o", self.path("both.svg"), a, b], [a, b, self.path("both.svg")]):
            done = plot(*args)
            self.assertEqual((done.returncode, done.stdout), (0, self.path("both.svg") + "\n"), done.stderr)
        fig, drawn = figure_of("--peaks", "1", a, b, self.path("both.png"))
        ax = fig.axes[0]
        names = [t.get_text() for t in ax.get_legend().get_texts()]
        self.assertEqual(names, [a, b])  # one name twice: the paths tell them apart
        self.assertIn("Amplitude spectra of 2 results", fig._suptitle.get_text())
        labels = sorted(t.get_text().split()[0] for t in ax.texts)
        self.assertEqual(labels, ["125", "62.5"])
        done = plot(a, b)
        self.assertEqual(done.returncode, 2)
        self.assertIn("name it with -o PICTURE", done.stderr)


class Envelope(Folder):
    def test_every_spike_stays(self):
        # 2^18 lines, spikes on single lines (tones on a line, rectangular
        # window): far more lines than pixel columns.
        n, d = 262144, 0.0001
        spikes = [(0.3, 1000.0), (0.2, 1000.0 + 1 / (n * d)), (0.05, 2500.0), (0.01, 4321.0)]
        r = self.tones(n=n, d=d, tones=[(a, round(f * n * d) / (n * d)) for a, f in spikes], mean=0.0, noise=0.001)
        fig, drawn = figure_of("--tone", str(n), r, self.path("e.png"))
        x, y = fig.axes[0].lines[0].get_data()
        self.assertLess(len(x), 4 * 1000 + 2)
        view = drawn[0].view
        width = (view.x[-1] - view.x[0]) / 1000
        for a, f in spikes:
            k = int(round(f * n * d))
            value = view.y[k]
            self.assertGreater(value, a * 0.9)
            near = np.abs(x - view.x[k]) <= width
            self.assertIn(value, set(y[near]), f"the spike at {f} Hz")
        self.assertEqual(np.nanmax(y), np.nanmax(view.y))


class Labels(Folder):
    def test_close_labels_do_not_overlap(self):
        # Eight tones a few lines apart, of nearly the same amplitude.
        tones = [(1.0 - 0.02 * i, 100.0 + 4 * i) for i in range(8)]
        r = self.tones(n=4096, d=0.001, tones=tones, mean=0.0)
        for options in ([], ["--log"], ["--tone", "4096"]):
            fig, drawn = figure_of(*options, "--peaks", "8", "--peak-distance", "2", "--xrange", "90:140", r, self.path("l.png"))
            ax = fig.axes[0]
            renderer = fig.canvas.get_renderer()
            # The text of each label (an annotation's own extent includes its leader line).
            boxes = [Text.get_window_extent(t, renderer) for t in ax.texts]
            self.assertEqual(len(boxes), 8, options)
            curve = ax.lines[0].get_transform().transform(ax.lines[0].get_xydata())
            for i, a in enumerate(boxes):
                self.assertTrue(ax.get_window_extent().contains(a.x0, a.y0) and ax.get_window_extent().contains(a.x1, a.y1), options)
                for b in boxes[i + 1:]:
                    self.assertFalse(a.overlaps(b), (options, a, b))
                # Nor does a label hide the curve.
                inside = (curve[:, 0] > a.x0) & (curve[:, 0] < a.x1) & (curve[:, 1] > a.y0) & (curve[:, 1] < a.y1)
                self.assertFalse(inside.any(), (options, a))
            # Each label says the peak's frequency and amplitude as the table lists them.
            table = plot(*options, "--peaks", "8", "--peak-distance", "2", "--xrange", "90:140", "--table", r).stdout.split("\n")
            got = sorted(tuple(t.get_text().split("\n")) for t in ax.texts)
            want = sorted((f"{float(f):.6g} Hz", f"{float(a):.1f} dB" if options == ["--log"] else f"{float(a):.4g}")
                          for f, a, _ in (line.split() for line in table if line))
            self.assertEqual(got, want, options)
            # The dB label is inside the picture, not cut.
            label = ax.yaxis.label.get_window_extent(renderer)
            self.assertGreaterEqual(label.x0, 0)

    def test_legend_keeps_off_the_inverse_curves(self):
        r = self.tones(tones=((1.0, 62.5),))
        back = inverse_of(r)
        fig, _ = figure_of(back, self.path("back.png"))
        ax = fig.axes[0]
        legend = ax.get_legend().get_window_extent(fig.canvas.get_renderer())
        self.assertGreaterEqual(legend.y0, ax.get_window_extent().y1)
        self.assertIn("Inverse transform of back.csv", fig._suptitle.get_text())


class Scales(Folder):
    def test_tone_amplitudes(self):
        r = self.tones()
        rows = [line.split() for line in plot("--tone", "1024", "--table", r).stdout.splitlines()]
        self.assertEqual(len(rows), 512)
        self.assertAlmostEqual(float(rows[0][1]), 0.25, places=6)
        self.assertAlmostEqual(float(rows[64][1]), 1.0, places=6)
        peaks = plot("--tone", "1024", "--peaks", "1", "--table", r).stdout.split()
        self.assertAlmostEqual(float(peaks[0]), 62.5, places=4)
        self.assertAlmostEqual(float(peaks[1]), 1.0, places=6)
        self.assertEqual(peaks[2], "64")
        # point_count from the summary of the batch that made the result.
        try:
            from fourier_companion import summary
        except ImportError:
            self.skipTest("fourier_companion.summary is not there")
        summary_path = self.path("summary.csv")
        row = {c: "" for c in summary.SUMMARY_COLUMNS}
        row.update(file=os.path.join(self.dir, "samples.csv"), outcome="succeeded", result=r, point_count=1024,
                   fft_length=1024, window="rect", detrend="none", direction="forward")
        summary.write_summary(summary_path, [row])
        auto = plot("--tone", "--summary", summary_path, "--table", r)
        self.assertEqual(auto.stdout, plot("--tone", "1024", "--table", r).stdout, auto.stderr)
        fig, _ = figure_of("--summary", summary_path, r, self.path("s.png"))
        self.assertIn("Amplitude spectrum of samples.csv (result spectrum.csv;", fig._suptitle.get_text())
        unknown = plot("--tone", "--table", r)
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("point_count of", unknown.stderr)

    def test_hidden_lines_do_not_set_the_y_range(self):
        # A mean of 100 at 0 Hz and a tone of 0.5: zoomed past 0 Hz, the axis
        # fits the tone.
        r = self.tones(tones=((0.5, 62.5),), mean=100.0)
        fig, drawn = figure_of("--tone", "1024", "--xrange", "10:", r, self.path("z.png"))
        bottom, top = fig.axes[0].get_ylim()
        self.assertGreater(top, 0.5)
        self.assertLess(top, 1.0)
        fig, _ = figure_of("--tone", "1024", "--log", "--xrange", "10:", r, self.path("z.png"))
        self.assertLess(fig.axes[0].get_ylim()[1], -40.0)  # dB re the 0 Hz line, which is hidden


class Batch(Folder):
    def test_the_batch_and_the_plot_agree(self):
        # Three tones between lines, an offset and a drift, through the
        # batch with a Hann window: --tone alone takes point_count, d and the
        # window's gain from the manifest, and finds the summary's peaks.
        n, d = 3000, 0.001
        t = np.arange(n) * d
        y = 2.0 + 0.3 * t + 0.8 * np.sin(2 * np.pi * 101.3 * t) + 0.5 * np.sin(2 * np.pi * 207.7 * t) + 0.2 * np.sin(2 * np.pi * 333.1 * t)
        data = os.path.join(self.dir, "logger 1.csv")
        with open(data, "w") as f:
            f.write("time,value\n")
            np.savetxt(f, np.column_stack([t, y]), fmt="%.6f", delimiter=",")
        summary_path = self.path("summary.csv")
        done = subprocess.run([BATCH, "--fourier", FOURIER, "-q", "--detrend", "linear", "--window", "hann", "--peaks", "3", "--summary", summary_path, data],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        import csv
        with open(summary_path, newline="") as f:
            row = next(csv.DictReader(f))
        result = os.path.join(self.dir, row["result"]) if not os.path.isabs(row["result"]) else row["result"]
        table = plot("--tone", "--peaks", "3", "--table", result)
        self.assertEqual(table.returncode, 0, table.stderr)
        got = [line.split() for line in table.stdout.splitlines()]
        self.assertEqual(len(got), 3)
        for i, (f, a, _) in enumerate(got, 1):
            self.assertAlmostEqual(float(f), float(row[f"peak{i}_hz"]), delta=1e-4)
            self.assertAlmostEqual(float(a), float(row[f"peak{i}_amplitude"]), delta=1e-7)
        for (f, a, _), (want_f, want_a) in zip(got, [(101.3, 0.8), (207.7, 0.5), (333.1, 0.2)]):
            self.assertAlmostEqual(float(f), want_f, delta=0.03)
            self.assertAlmostEqual(float(a) / want_a, 1.0, delta=0.02)
        fig, _ = figure_of("--tone", "--peaks", "3", result, self.path("b.png"))
        self.assertIn("Amplitude spectrum of logger 1.csv", fig._suptitle.get_text())


class Errors(Folder):
    def test_one_line_and_a_status(self):
        r = self.tones()
        back = inverse_of(r)
        cases = [
            (["--full", "--two-sided", r], 2, "--full and --two-sided exclude each other"),
            ([r, self.path("p.jpg")], 2, "must end in .png (a PNG image) or .svg (an SVG drawing)"),
            (["--xrange", "5", r], 2, "--xrange needs LO:HI"),
            (["--xrange", "9:3", r], 2, "LO must be below HI"),
            (["--peaks", "0", r], 2, "--peaks needs the number of peaks"),
            (["--tone", "1", r], 2, "a point_count is from 2 to"),
            (["--tone", "512", back], 2, "apply to a forward result"),
            (["--bogus", r], 2, "unrecognized arguments: --bogus"),
            ([os.path.join(self.dir, "samples.csv")], 1, "is not a result file of fourier"),
            ([self.path("none.csv")], 1, "cannot read"),
            ([self.dir], 1, "is a folder"),
            (["--xrange", "900:950", r], 1, "no line of the view lies in --xrange"),
            ([r, back, self.path("m.png")], 2, "cannot draw forward and inverse results on one picture"),
            (["--summary", os.path.join(self.dir, "samples.csv"), r], 1, "cannot read the summary"),
        ]
        for args, status, text in cases:
            done = plot(*args)
            self.assertEqual(done.returncode, status, (args, done.stderr))
            self.assertEqual(done.stderr.count("\n"), 1, (args, done.stderr))
            self.assertTrue(done.stderr.startswith("fourier-plot: "), done.stderr)
            self.assertIn(text, done.stderr, args)
            self.assertEqual(done.stdout, "")
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith((".png", ".jpg", ".part"))])

    def test_a_python_without_numpy_is_named(self):
        # A python3 that finds no site packages stands for one without numpy.
        bare = self.path("bare-python")
        with open(bare, "w") as f:
            f.write(f"#!/bin/sh\nexec {sys.executable} -S \"$@\"\n")
        os.chmod(bare, 0o755)
        r = self.tones()
        done = subprocess.run([PLOT, r], capture_output=True, text=True, env=dict(os.environ, FOURIER_PYTHON=bare))
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, f"fourier-plot: needs numpy (Debian package python3-numpy) for {sys.executable}\n")
        self.assertFalse(os.path.exists(self.path("spectrum.png")))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[sys.argv[1]])
        ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
        sys.exit(0 if ok else 1)
    unittest.main()

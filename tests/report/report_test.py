#!/usr/bin/env python3
"""The report page of fourier-batch, in a real browser.

A batch of small files (tones at known frequencies, a file that fails, two
files whose names are markup) runs through fourier-batch --report; the page
is then opened from the file system in headless chromium, driven through
chromedriver by clicks and typing, and checked: no console error, one row
per file and the right counts, sorting, filtering, the detail view with its
peaks and its zoom, laying files over each other, and names that stay text.
A screenshot of the page at 1280x800 is left in the output folder
(REPORT_TEST_OUTPUT, default the current folder: the build's test folder
under ctest).

Environment: FOURIER_BATCH (the tool to run, default the source tree's),
FOURIER (the program). chromium and chromedriver are Debian's
(/usr/bin/chromium, /usr/bin/chromedriver); where they cannot start, every
test fails and says why.

    report_test.py [unittest arguments]
"""

import csv
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools"))

from fourier_companion import report  # noqa: E402
from browser import Browser  # noqa: E402

FOURIER_BATCH = os.environ.get("FOURIER_BATCH", os.path.join(SOURCE, "tools", "fourier-batch"))
FOURIER = os.environ.get("FOURIER", os.path.join(SOURCE, "build", "release", "fourier"))
OUTPUT = os.environ.get("REPORT_TEST_OUTPUT", os.getcwd())

# The batch: (file, sample rate, tone frequencies, samples). The first
# peaks are in an order that differs from the order of the names; the long
# run's spectrum has more lines than the page holds one by one.
TONES = [
    ("line A/press 1.csv", 1000, (120.0,), 1024),
    ("line A/press 2.csv", 1000, (47.0, 210.0), 1024),
    ("line B/press 3.csv", 2000, (330.0,), 1024),
    ("line B/Ann's run.csv", 1000, (15.5,), 1024),
    ("<img src=x onerror=alert(1)>.csv", 1000, (90.0,), 1024),
    ('"><script>window.pwned=1</script>.csv', 1000, (250.0,), 1024),
    ("line B/long run.csv", 1000, (123.4,), 8192),
]
BROKEN = "line B/broken & <b>bold</b>.csv"


def write_tone(path, rate, freqs, n=1024):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("t,value\n")
        for i in range(n):
            t = i / rate
            v = sum((1.0 - 0.3 * k) * math.sin(2 * math.pi * fr * t) for k, fr in enumerate(freqs))
            f.write(f"{t:.6f},{v:.6f}\n")


class ReportPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="report-test.")
        cls.browser = None
        try:
            cls.make_batch()
            cls.browser = Browser(cls.folder)
        except BaseException:
            cls.tearDownClass()
            raise
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        if cls.browser is not None:
            cls.browser.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def make_batch(cls):
        data = os.path.join(cls.folder, "data")
        names = []
        for name, rate, freqs, n in TONES:
            write_tone(os.path.join(data, name), rate, freqs, n)
            names.append(name)
        os.makedirs(os.path.dirname(os.path.join(data, BROKEN)), exist_ok=True)
        with open(os.path.join(data, BROKEN), "w", encoding="utf-8") as f:
            f.write("t,value\n0.000,0.01\n0.001,#N/A\n0.002,0.02\n")
        names.append(BROKEN)
        cls.files = [os.path.join("data", name) for name in names]
        cls.summary_path = os.path.join(cls.folder, "summary.csv")
        cls.report_dir = os.path.join(cls.folder, "report")
        run = subprocess.run(
            [FOURIER_BATCH, "--fourier", FOURIER, "-q", "--detrend", "linear", "--window", "hann",
             "--peaks", "2", "--summary", "summary.csv", "--report", "report"] + cls.files,
            cwd=cls.folder, capture_output=True, text=True, timeout=300)
        # Status 1: the broken file failed.
        if run.returncode != 1 or not os.path.isfile(os.path.join(cls.report_dir, "index.html")):
            raise AssertionError(f"fourier-batch --report ended with status {run.returncode}:\n"
                                 f"{run.stdout}{run.stderr}")
        with open(cls.summary_path, newline="", encoding="utf-8") as f:
            cls.summary = list(csv.DictReader(f))

    def setUp(self):
        self.driver.get("file://" + os.path.join(self.report_dir, "index.html"))
        self.wait_for(lambda: self.driver.find_element("css selector", "body[data-ready]"))

    def tearDown(self):
        # Whatever a test clicked or typed, the page logged no error (a
        # script exception is one).
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(errors, [])

    def wait_for(self, condition, timeout=10):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, timeout).until(lambda _: condition())

    def css(self, selector):
        return self.driver.find_elements("css selector", selector)

    def shown_files(self):
        return [row.find_element("css selector", "td.file").text for row in self.css("#files tbody tr")]

    def header_button(self, key):
        return self.driver.find_element("css selector", f'th[data-key="{key}"] button')

    def test_opens_with_no_console_error_and_loads_nothing_from_elsewhere(self):
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(errors, [])
        # Every load the page makes is a picture beside it, and the pictures
        # in view are there (the policy lets them through).
        sources = self.driver.execute_script(
            "return [...document.querySelectorAll('[src], [href]')].map(e => e.getAttribute('src') || e.getAttribute('href'))")
        self.assertTrue(sources)
        self.assertTrue(all(re.fullmatch(r"spectra-\w+/\d{6}\.png", s) for s in sources), sources)
        policy = self.driver.find_element("css selector", 'meta[http-equiv="Content-Security-Policy"]')
        self.assertIn("default-src 'none'", policy.get_attribute("content"))
        first = self.css("td.thumb img")[0]
        self.wait_for(lambda: self.driver.execute_script("return arguments[0].complete", first))
        self.assertEqual(self.driver.execute_script("return arguments[0].naturalWidth", first), 160)
        for img in self.css("td.thumb img"):
            self.assertEqual(img.get_attribute("loading"), "lazy")
        os.makedirs(OUTPUT, exist_ok=True)
        shot = os.path.join(OUTPUT, "report-1280x800.png")
        self.assertTrue(self.driver.save_screenshot(shot))
        with open(shot, "rb") as f:
            head = f.read(24)
        width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        self.assertEqual((width, height), (1280, 800))

    def test_one_row_per_file_and_the_counts(self):
        self.assertEqual(sorted(self.shown_files()), sorted(r["file"] for r in self.summary))
        expected = {}
        for r in self.summary:
            expected[r["outcome"]] = expected.get(r["outcome"], 0) + 1
        self.assertEqual(expected, {"succeeded": len(TONES), "failed": 1})
        shown = {b.get_attribute("data-outcome"): int(b.get_attribute("data-count"))
                 for b in self.css("#counts button.count")}
        self.assertEqual({k: v for k, v in shown.items() if v}, expected)
        total = self.driver.find_element("css selector", "#counts .count-total")
        self.assertEqual(total.text, f"{len(self.summary)} files")
        # The run's options, as the summary's columns say.
        names = [dt.text for dt in self.css("#options dt")]
        values = [dd.text for dd in self.css("#options dd")]
        options = dict(zip(names, values))
        self.assertEqual((options["detrend"], options["window"], options["fft_length"]), ("linear", "hann", "1024 to 8192 (by file)"))
        self.assertEqual(options["peaks"], "the 2 largest of each spectrum")

    def test_sorting_by_the_first_peak(self):
        with_peak = sorted((r for r in self.summary if r["peak1_hz"]), key=lambda r: float(r["peak1_hz"]))
        without = [r["file"] for r in self.summary if not r["peak1_hz"]]
        self.header_button("peak1_hz").click()
        self.assertEqual(self.shown_files(), [r["file"] for r in with_peak] + without)
        self.header_button("peak1_hz").click()
        self.assertEqual(self.shown_files(), [r["file"] for r in reversed(with_peak)] + without)
        th = self.driver.find_element("css selector", 'th[data-key="peak1_hz"]')
        self.assertEqual(th.get_attribute("aria-sort"), "descending")
        # Text sorts as text: the file column.
        self.header_button("file").click()
        self.assertEqual(self.shown_files(), sorted(r["file"] for r in self.summary))

    def test_filtering_by_text_and_by_outcome(self):
        from selenium.webdriver.support.ui import Select
        failed = [r["file"] for r in self.summary if r["outcome"] == "failed"]
        self.assertEqual(failed, ["data/" + BROKEN])
        box = self.driver.find_element("id", "filter")
        box.send_keys("failed")
        self.assertEqual(self.shown_files(), failed)
        box.clear()
        box.send_keys("LINE a/")  # any case, a folder's name
        self.assertEqual(self.shown_files(), [f for f in (r["file"] for r in self.summary) if "line A/" in f])
        box.clear()
        box.send_keys(" ")  # the input event of a cleared box
        Select(self.driver.find_element("id", "outcome")).select_by_value("failed")
        self.assertEqual(self.shown_files(), failed)
        # Its message and the line it names.
        row = self.css("#files tbody tr")[0]
        expected = next(r for r in self.summary if r["outcome"] == "failed")
        self.assertEqual(row.find_element("css selector", "td.col-message").text, expected["message"])
        self.assertEqual(row.find_element("css selector", "td.col-line").text, expected["line"])
        Select(self.driver.find_element("id", "outcome")).select_by_value("succeeded")
        self.assertEqual(len(self.shown_files()), len(TONES))

    def open_detail(self, name):
        for button in self.css("button.file-link"):
            if button.text == name:
                button.click()
                break
        else:
            self.fail(f"no link for {name}")
        self.wait_for(lambda: self.driver.find_element("id", "detail").is_displayed())

    def peak_labels(self):
        """The peaks labelled on the plot as (Hz, amplitude), to the
        label's 6 digits."""
        out = []
        for label in self.css("#plot .peak-label"):
            hz, amplitude = label.text.split(" Hz, ")
            out.append((float(hz), float(amplitude)))
        return out

    def test_the_detail_view_shows_the_peaks_and_zooms(self):
        from selenium.webdriver.common.action_chains import ActionChains
        row = next(r for r in self.summary if r["file"].endswith("press 2.csv"))
        self.open_detail(row["file"])
        self.assertEqual(self.driver.find_element("id", "detail-title").text, row["file"])
        listed = [(float(li.get_attribute("data-hz")), float(li.get_attribute("data-amplitude")))
                  for li in self.css("#peak-list li.peak")]
        six = lambda peaks: [(float(f"{hz:.6g}"), float(f"{a:.6g}")) for hz, a in peaks]
        self.assertEqual(listed, [(float(row["peak1_hz"]), float(row["peak1_amplitude"])),
                                  (float(row["peak2_hz"]), float(row["peak2_amplitude"]))])
        self.assertAlmostEqual(listed[0][0], 47.0, delta=1.0)
        self.assertAlmostEqual(listed[1][0], 210.0, delta=1.0)
        self.assertEqual(sorted(self.peak_labels()), sorted(six(listed)))

        # A drag across the plot narrows the frequency axis to the part
        # dragged over; the peak outside it loses its mark.
        surface = self.driver.find_element("css selector", "#plot .surface")
        xmax = float(self.driver.find_element("id", "to").get_attribute("max"))
        width = surface.rect["width"]
        offset = lambda hz: int(width * (hz / xmax - 0.5))  # from the middle of the plot
        (ActionChains(self.driver).move_to_element_with_offset(surface, offset(20), 0).click_and_hold()
         .move_to_element_with_offset(surface, offset(100), 0).release().perform())
        low = float(self.driver.find_element("id", "from").get_attribute("value"))
        high = float(self.driver.find_element("id", "to").get_attribute("value"))
        self.assertLess(abs(low - 20), 5)
        self.assertLess(abs(high - 100), 5)
        self.assertEqual(self.peak_labels(), six(listed[:1]))
        # The range inputs move the ends (keys, as a person would).
        self.driver.find_element("id", "reset").click()
        self.assertEqual(float(self.driver.find_element("id", "from").get_attribute("value")), 0.0)
        self.assertEqual(len(self.css("#plot .peak-label")), 2)
        lower = self.driver.find_element("id", "to")
        lower.send_keys(*(["\ue012"] * 200))  # arrow left: 200 lines lower
        high = float(lower.get_attribute("value"))
        self.assertLess(high, 500.0)
        self.assertGreater(high, 0.0)
        ticks = [float(t.text) for t in self.css("#plot text.tick") if t.get_attribute("text-anchor") == "middle"]
        self.assertLessEqual(max(ticks), high + 1e-6)

    def test_a_zoom_into_a_long_spectrum_shows_its_lines(self):
        from selenium.webdriver.common.action_chains import ActionChains
        row = next(r for r in self.summary if r["file"].endswith("long run.csv"))
        self.assertGreater(int(row["fft_length"]) // 2 + 1, report.EXACT_LINES)
        self.open_detail(row["file"])
        peak = float(row["peak1_hz"])
        step = float(row["resolution_hz"])

        def drag(low, high):
            surface = self.driver.find_element("css selector", "#plot .surface")
            x0 = float(self.driver.find_element("id", "from").get_attribute("value"))
            x1 = float(self.driver.find_element("id", "to").get_attribute("value"))
            width = surface.rect["width"]
            at = lambda hz: int(width * ((hz - x0) / (x1 - x0) - 0.5))
            (ActionChains(self.driver).move_to_element_with_offset(surface, at(low), 0).click_and_hold()
             .move_to_element_with_offset(surface, at(high), 0).release().perform())

        drag(peak - 30, peak + 30)
        drag(peak - 2, peak + 2)
        x0 = float(self.driver.find_element("id", "from").get_attribute("value"))
        x1 = float(self.driver.find_element("id", "to").get_attribute("value"))
        self.assertLess(x1 - x0, 6)
        # One trace holds the lines themselves: a point a line, equally
        # spaced at the line spacing (the plot is 912 units wide; the range
        # inputs give the ends to their step).
        spacing = 912 * step / (x1 - x0)
        traces = [[tuple(map(float, p.split(","))) for p in line.get_attribute("points").split()]
                  for line in self.css("#plot polyline.trace")]

        def lines_themselves(points):
            gaps = [b[0] - a[0] for a, b in zip(points, points[1:])]
            mean = sum(gaps) / len(gaps) if gaps else 0
            return (len(points) > 3 and abs(mean - spacing) < 0.02 * spacing
                    and all(abs(g - mean) < 0.15 for g in gaps))

        exact = [t for t in traces if lines_themselves(t)]
        self.assertEqual(len(exact), 1, [len(t) for t in traces])
        self.assertGreaterEqual(len(exact[0]), int((x1 - x0) / step))
        self.assertEqual([hz for hz, _ in self.peak_labels()], [float(f"{peak:.6g}")])

    def test_files_laid_over_each_other(self):
        chosen = [r["file"] for r in self.summary if r["outcome"] == "succeeded"][:3]
        overlay = self.driver.find_element("id", "overlay")
        self.assertFalse(overlay.is_enabled())
        for row in self.css("#files tbody tr"):
            if row.find_element("css selector", "td.file").text in chosen:
                row.find_element("css selector", "td.choose input").click()
        self.assertTrue(overlay.is_enabled())
        overlay.click()
        self.wait_for(lambda: self.driver.find_element("id", "detail").is_displayed())
        self.assertEqual(sorted(li.text for li in self.css("#legend li")), sorted(chosen))
        traced = {p.get_attribute("data-file") for p in self.css("#plot polyline.trace")}
        self.assertEqual(len(traced), 3)
        colors = {p.get_attribute("stroke") for p in self.css("#plot polyline.trace")}
        self.assertEqual(len(colors), 3)
        self.assertEqual(len(self.css("#peak-list li.peak")), 6)
        # Six labels (three of them near 0 Hz), none over another, on either
        # amplitude axis.
        for _ in ("linear", "log"):
            boxes = self.driver.execute_script(
                "return [...document.querySelectorAll('#plot .peak-label')].map(t => { const b = t.getBBox();"
                " return [b.x, b.y, b.x + b.width, b.y + b.height]; })")
            self.assertEqual(len(boxes), 6)
            for i, a in enumerate(boxes):
                for b in boxes[i + 1:]:
                    self.assertFalse(a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3], (a, b))
            self.driver.find_element("id", "log").click()

    def test_markup_in_names_stays_text(self):
        from selenium.common.exceptions import NoAlertPresentException
        names = self.shown_files()
        for name, _, _, _ in TONES[4:6]:
            self.assertIn("data/" + name, names)
        self.assertIn("data/" + BROKEN, names)
        self.open_detail("data/" + TONES[5][0])
        self.assertEqual(self.driver.find_element("id", "detail-title").text, "data/" + TONES[5][0])
        self.assertIsNone(self.driver.execute_script("return window.pwned === undefined ? null : window.pwned"))
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text
        # Nothing from a name became an element: no <img src=x>, no <b>, and
        # the only scripts are the page's own.
        self.assertEqual(self.css('img[src="x"]'), [])
        self.assertEqual(self.css("#files b"), [])
        kinds = self.driver.execute_script(
            "return [...document.scripts].map(s => s.type || 'script')")
        self.assertEqual(kinds.count("script"), 1)
        self.assertTrue(all(k in ("script", "application/json") for k in kinds), kinds)

    def test_the_same_page_from_the_summary_alone(self):
        run = subprocess.run([FOURIER_BATCH, "-q", "--report", "again", "--report-from", "summary.csv"],
                             cwd=self.folder, capture_output=True, text=True, timeout=120)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        unnamed = lambda rows: [{k: v for k, v in r.items() if k != "thumb"} for r in rows]
        self.assertEqual(unnamed(page_data(os.path.join(self.folder, "again", "index.html"))["rows"]),
                         unnamed(page_data(os.path.join(self.report_dir, "index.html"))["rows"]))
        self.assertEqual(pictures(os.path.join(self.folder, "again")), pictures(self.report_dir))

    def test_a_new_report_replaces_the_old_one_and_its_pictures(self):
        before = os.listdir(self.report_dir)
        mine = os.path.join(self.folder, "mine")
        for name in ("spectra-keep", "spectra-abcdefgh"):  # not the report's: they stay
            os.makedirs(os.path.join(mine, name))
            with open(os.path.join(mine, name, "notes.txt"), "w") as f:
                f.write("mine\n")
        run = subprocess.run([FOURIER_BATCH, "-q", "--report", "mine", "--report-from", "summary.csv"],
                             cwd=self.folder, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        first = sorted(os.listdir(mine))
        run = subprocess.run([FOURIER_BATCH, "-q", "--report", "mine", "--report-from", "summary.csv"],
                             cwd=self.folder, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        second = sorted(os.listdir(mine))
        self.assertEqual(len(first), 4)  # index.html, the pictures' folder, the two of the user's
        self.assertEqual(len(second), 4)
        self.assertNotEqual(first, second)  # a new folder of pictures, the old one gone
        self.assertIn("spectra-keep", second)
        self.assertIn("spectra-abcdefgh", second)
        self.assertEqual(pictures(mine), pictures(self.report_dir))
        self.assertEqual(os.listdir(self.report_dir), before)

    def test_peaks_found_by_the_same_rule_when_the_summary_has_none(self):
        rows = [{k: v for k, v in r.items() if not k.startswith("peak")} for r in self.summary]
        cwd = os.getcwd()
        os.chdir(self.folder)
        try:
            page = os.path.join(self.folder, report.write_report(rows, "no-peaks", jobs=2))
        finally:
            os.chdir(cwd)
        data = page_data(page)
        self.assertIn(["peaks", "the 3 largest, found for this report (the summary has none)"], data["options"])
        for given, found in zip(self.summary, data["rows"]):
            if given["outcome"] != "succeeded":
                self.assertEqual(found["peaks"], [])
                continue
            self.assertEqual(len(found["peaks"]), 3)
            for k in (1, 2):
                self.assertAlmostEqual(found["peaks"][k - 1][0], float(given[f"peak{k}_hz"]), delta=1e-4)
                self.assertAlmostEqual(found["peaks"][k - 1][1], float(given[f"peak{k}_amplitude"]), delta=1e-6)


def pictures(report_dir):
    """The names of the pictures that the report's page names."""
    return sorted(os.path.basename(r["thumb"]) for r in page_data(os.path.join(report_dir, "index.html"))["rows"]
                  if r["thumb"])


def page_data(path):
    """The JSON the page's script reads."""
    import json
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index('<script type="application/json" id="report-data">')
    text = text[text.index(">", start) + 1:]
    return json.loads(text[:text.index("</script>")])


class LargeTable(unittest.TestCase):
    """Many files: the table shows them a page at a time, sorting and
    filtering cover them all. Made from a summary alone, as --report-from
    does: rows without results need no pictures."""

    def test_pages(self):
        folder = tempfile.mkdtemp(prefix="report-large.")
        browser = None
        try:
            rows = []
            for i in range(1200):
                rows.append({"file": f"data/f{i:04d}.csv", "outcome": "failed" if i % 3 else "left out",
                             "report": "59" if i % 3 else "", "message": f"bad value {i}",
                             "line": str(i + 2) if i % 3 else "", "result": "", "peak1_hz": "",
                             "peak1_amplitude": ""})
            page = report.write_report(rows, os.path.join(folder, "report"), jobs=1)
            browser = Browser(folder)
            driver = browser.driver
            driver.get("file://" + page)
            body = driver.find_element("css selector", "body[data-ready]")
            self.assertTrue(body)
            self.assertEqual(len(driver.find_elements("css selector", "#files tbody tr")), 500)
            self.assertIn("page 1 of 3", driver.find_element("id", "pager").text)
            driver.find_element("css selector", 'th[data-key="line"] button').click()
            driver.find_element("css selector", 'th[data-key="line"] button').click()
            first = driver.find_element("css selector", "#files tbody tr td.file").text
            last = max((r for r in rows if r["line"]), key=lambda r: int(r["line"]))
            self.assertEqual(first, last["file"])
            driver.find_element("id", "filter").send_keys("value 1199")
            self.assertEqual(len(driver.find_elements("css selector", "#files tbody tr")), 0 if 1199 % 3 == 0 else 1)
            self.assertEqual(driver.find_element("id", "pager").text, "")
        finally:
            if browser is not None:
                browser.stop()
            shutil.rmtree(folder, ignore_errors=True)


class ScriptData(unittest.TestCase):
    def test_a_result_that_is_not_there_is_named(self):
        with tempfile.TemporaryDirectory(prefix="report-missing.") as folder:
            rows = [{"file": "a.csv", "outcome": "kept", "result": "a.spectrum.csv"},
                    {"file": "b.csv", "outcome": "failed", "message": "b.csv:2: no"}]
            said = []
            page = report.write_report(rows, os.path.join(folder, "r"), jobs=1, base_dirs=[folder],
                                       warn=said.append)
            data = page_data(page)
            self.assertEqual(said, ["a.csv: its result 'a.spectrum.csv' is not there"])
            self.assertEqual(data["problems"], said)
            self.assertEqual([(r["file"], r["spectrum"], r["thumb"]) for r in data["rows"]],
                             [("a.csv", False, None), ("b.csv", False, None)])
            self.assertEqual(sorted(os.listdir(os.path.join(folder, "r")))[0], "index.html")
            for name in os.listdir(os.path.join(folder, "r")):
                if name != "index.html":
                    self.assertEqual(os.listdir(os.path.join(folder, "r", name)), [])

    def test_json_cannot_end_its_element(self):
        import json
        value = {"file": "</script><script>x()</script> & \u2028\u2029 <!-- é"}
        text = report._json_for_script(value)
        for forbidden in ("<", ">", "&", "\u2028", "\u2029"):
            self.assertNotIn(forbidden, text)
        self.assertEqual(json.loads(text), value)


if __name__ == "__main__":
    unittest.main()

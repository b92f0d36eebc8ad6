"""The report page of a batch: one self-contained DIR/index.html for a
summary of fourier-batch, with a small picture of each spectrum beside it in
DIR/spectra-XXXXXXXX/ (a folder of each report's own).

The page needs nothing from elsewhere: its script, its style and every
spectrum are inside it, and its Content-Security-Policy forbids any load but
the pictures beside it. It shows the run's options, the counts by outcome
and a table of every file that sorts by any column and filters by text and
outcome; a click on a file opens its spectrum with the peaks marked and a
zoom on the frequency axis, and chosen files are laid over each other.

The pictures come from style.py, as fourier-plot draws them, made in
parallel by worker processes that each read a result once: the thumbnail,
and the spectrum as the page draws it (the lines themselves up to
EXACT_LINES, otherwise the least and greatest amplitude of ENVELOPE_COLUMNS
equal parts, plus the lines around each peak), in the tone scale, as
float32 in base64.

User text (file, folder and summary names, messages) goes into the page as
JSON data only, with <, >, & and the line and paragraph separators escaped,
and the script puts it into the document as text: a name never becomes
markup.
"""

from __future__ import annotations

import base64
import concurrent.futures
import contextlib
import datetime
import hashlib
import json
import math
import multiprocessing
import multiprocessing.connection
import os
import re
import shutil
import signal
import sys
import tempfile
import threading

import numpy as np

# One-sided spectra up to this many lines go into the page line by line;
# longer ones as an envelope of ENVELOPE_COLUMNS parts (the detail plot is
# 1,000 units wide), with PEAK_LINES lines kept on each side of a peak.
EXACT_LINES = 2049
ENVELOPE_COLUMNS = 1024
PEAK_LINES = 128
# Peaks the report finds itself when the summary has none.
DEFAULT_PEAKS = 3
THUMB_SIZE = (160, 40)  # pixels
# Files a worker draws between two looks at the queue (what an interrupt
# waits for at most).
CHUNK = 8
PR_SET_PDEATHSIG = 1  # prctl(2)
THUMB_DIR = "spectra"  # DIR/spectra-XXXXXXXX/, one folder per report made
OUTCOMES = ("succeeded", "kept", "remade", "failed", "left out")
# Outcomes whose result is on disk and drawn.
WITH_RESULT = ("succeeded", "kept", "remade")

_HERE = os.path.dirname(os.path.abspath(__file__))


class ReportError(Exception):
    """A report that cannot be made; str() is one line."""


# --- The summary ------------------------------------------------------------

def _number(value):
    if value is None:
        return None
    if isinstance(value, (int, float)):
        return None if isinstance(value, float) and not math.isfinite(value) else value
    text = str(value).strip()
    if not text:
        return None
    try:
        number = int(text)
    except ValueError:
        try:
            number = float(text)
        except ValueError:
            return None
        if not math.isfinite(number):
            return None
    return number


def _text(value) -> str:
    """A cell as text that can be written as UTF-8 (bytes of a name that were
    not UTF-8 come from the summary as surrogates: shown as U+FFFD)."""
    if value is None:
        return ""
    return str(value).encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def _read_rows(summary):
    """The rows of a summary (a path, or rows as summary.read_summary gives
    them) and the path it came from (None for rows)."""
    from . import summary as summary_module
    if isinstance(summary, (str, os.PathLike)):
        path = os.fspath(summary)
        try:
            return summary_module.read_summary(path), path
        except summary_module.SummaryError as e:
            raise ReportError(str(e)) from None
    return [dict(row) for row in summary], None


def _row(row: dict, peak_count: int) -> dict:
    peaks = []
    for k in range(1, peak_count + 1):
        hz = _number(row.get(f"peak{k}_hz"))
        amplitude = _number(row.get(f"peak{k}_amplitude"))
        if hz is None or amplitude is None:
            break
        peaks.append([hz, amplitude])
    return {
        "file": _text(row.get("file")),
        "outcome": _text(row.get("outcome")),
        "report": _number(row.get("report")),
        "message": _text(row.get("message")),
        "line": _number(row.get("line")),
        "sample_rate_hz": _number(row.get("sample_rate_hz")),
        "duration_s": _number(row.get("duration_s")),
        "peaks": peaks,
    }


def _resolve(result: str, bases: list[str]) -> str | None:
    if not result:
        return None
    if os.path.isabs(result):
        return result if os.path.isfile(result) else None
    for base in bases:
        candidate = os.path.join(base, result)
        if os.path.isfile(candidate):
            return candidate
    return None


def _options(rows, summary_path, options, peak_count, found_peaks) -> list[list[str]]:
    """The run's options as (name, value) lines: what the caller says, then
    each option column of the summary, one value or the spread over files."""
    lines = [[_text(k), _text(v)] for k, v in (options or {}).items()]
    if summary_path is not None:
        lines.append(["summary", _text(summary_path)])
    for column in ("direction", "fft_length", "detrend", "window"):
        values = sorted({_text(r.get(column)) for r in rows if _text(r.get(column))},
                        key=lambda v: (_number(v) is None, _number(v) or 0, v))
        if not values:
            continue
        if len(values) == 1:
            lines.append([column, values[0]])
        elif column == "fft_length":
            lines.append([column, f"{values[0]} to {values[-1]} (by file)"])
        else:
            lines.append([column, ", ".join(values) + " (by file)"])
    if peak_count:
        lines.append(["peaks", f"the {peak_count} largest of each spectrum"])
    elif found_peaks:
        lines.append(["peaks", f"the {DEFAULT_PEAKS} largest, found for this report "
                               "(the summary has none)"])
    return lines


# --- The page ---------------------------------------------------------------

def _json_for_script(value) -> str:
    """JSON that cannot end its <script> element nor be read as markup."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
    return (text.replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def _asset(name: str) -> str:
    with open(os.path.join(_HERE, name), encoding="utf-8") as f:
        return f.read()


def _sha256(text: str) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


def _palette() -> list[str]:
    from . import style
    colors = getattr(style, "COLORS", None)
    if colors:
        return [str(c) for c in colors]
    import matplotlib
    return list(matplotlib.rcParams["axes.prop_cycle"].by_key().get("color", ["#1f77b4"]))


# --- The workers --------------------------------------------------------------

_figure = None  # one figure per worker, cleared for each picture


def _encode(values) -> str:
    return base64.b64encode(np.ascontiguousarray(values, dtype="<f4").tobytes()).decode("ascii")


def _draw_data(task) -> dict:
    """The spectrum (or signal) of one result as the page draws it, and its
    peaks in the tone scale when the summary gave none."""
    from . import peaks, prepare, results
    path = task["path"]
    # A forward result is drawn from line 0 to N/2 (fourier's N lines in a
    # file of 34 + 69 N bytes), an inverse one whole.
    stop = None
    if results.is_result_file(path) and task["direction"] != "inverse":
        estimate = max(1, (os.path.getsize(path) - results.HEADER_BYTES) // results.RECORD_BYTES)
        stop = estimate // 2 + 1
    result = results.read_result(path, columns="a", lines=(0, stop))
    if result.kind == "forward":
        half = result.n // 2
        raw = np.asarray(result.a[: half + 1], dtype=np.float64)
        if result.a.shape[0] < half + 1:  # the estimate was off: read again
            raw = np.asarray(results.read_result(path, columns="a").a[: half + 1], dtype=np.float64)
        window = task["window"] or "rect"
        point_count = task["point_count"] or result.n
        gain = prepare.coherent_gain(window, point_count)
        values = peaks.tone_amplitude(raw, point_count, result.d, gain, fft_length=result.n)
        step = result.resolution_hz
        found = []
        if task["find_peaks"]:
            found = [[float(f"{p.frequency_hz:.7g}"), float(f"{p.amplitude:.7g}")]
                     for p in peaks.tone_peaks(raw, DEFAULT_PEAKS, point_count, result.d, window,
                                               fft_length=result.n)]
        xlabel, ylabel, signed = "frequency (Hz)", "tone amplitude", False
    else:
        values = np.asarray(result.a, dtype=np.float64)
        full = results.read_result(path, columns="x", lines=(0, 2))
        step = float(full.x[1] - full.x[0]) if full.n > 1 else 1.0
        found = []
        xlabel, ylabel, signed = "time (s)", "real part", True
    values = np.nan_to_num(values, nan=0.0, posinf=np.finfo(np.float32).max,
                           neginf=-np.finfo(np.float32).max)
    n = int(values.shape[0])
    data = {"step": step, "n": n, "xlabel": xlabel, "ylabel": ylabel, "signed": signed}
    if n <= EXACT_LINES:
        data["exact"] = _encode(values)
    else:
        # Part j covers lines floor(j n / P) .. floor((j + 1) n / P) - 1 (P a
        # power of two: the page computes the same edges exactly).
        edges = (np.arange(ENVELOPE_COLUMNS + 1, dtype=np.int64) * n) // ENVELOPE_COLUMNS
        data["lo"] = _encode(np.minimum.reduceat(values, edges[:-1]))
        data["hi"] = _encode(np.maximum.reduceat(values, edges[:-1]))
        # The lines around each peak go in one by one, in whole parts of
        # the envelope, so that a zoom shows them in place of those parts.
        wanted = []
        for hz, _ in (task["peaks"] or found):
            line = min(n - 1, max(0, int(round(hz / step))))
            wanted.append((int(np.searchsorted(edges, max(0, line - PEAK_LINES), side="right")) - 1,
                           int(np.searchsorted(edges, min(n - 1, line + PEAK_LINES), side="right"))))
        ranges = []
        for j0, j1 in sorted(wanted):
            if ranges and j0 <= ranges[-1][1]:
                ranges[-1][1] = max(ranges[-1][1], j1)
            else:
                ranges.append([j0, j1])
        data["windows"] = [[j0, j1, _encode(values[edges[j0]:edges[j1]])] for j0, j1 in ranges]
    return {"spectrum": data, "values": values, "step": step, "found": found}


def _thumbnail(values, step, peaks, signed, out_path):
    """The small picture of a row: the curve as fourier-plot draws it (the
    style's envelope, colours and y-range of the visible lines, line 0 left
    out of it), with a dot on each peak, no axes."""
    global _figure
    from . import style
    if _figure is None:
        fig, ax = style.new_figure(THUMB_SIZE[0], THUMB_SIZE[1], dpi=100)
        fig.set_layout_engine("none")
        _figure = (fig, ax)
    fig, ax = _figure
    ax.cla()
    ax.set_position((0.0, 0.0, 1.0, 1.0))
    ax.set_axis_off()
    x = np.arange(values.shape[0], dtype=np.float64) * step
    style.draw_curve(ax, x, values, style.COLORS[0], linewidth=0.8)
    ax.set_xlim(0.0, x[-1] if x.shape[0] > 1 else 1.0)
    style.set_y_range(ax, [values if signed else values[1:]], floor=None if signed else 0.0)
    if peaks:
        ax.plot([hz for hz, _ in peaks], [a for _, a in peaks], "o", color=style.PEAK_COLOR,
                markersize=2.5, zorder=3)
    part = out_path + ".part"
    fig.savefig(part, dpi=100, format="png")
    os.replace(part, out_path)


def _work(tasks) -> list:
    out = []
    for task in tasks:
        try:
            drawn = _draw_data(task)
            peak_list = task["peaks"] or drawn["found"]
            _thumbnail(drawn["values"], drawn["step"], peak_list, drawn["spectrum"]["signed"],
                       task["thumb_path"])
            out.append((task["index"], _json_for_script(drawn["spectrum"]), drawn["found"], None))
        except Exception as e:  # one unreadable result leaves a row without a picture
            out.append((task["index"], None, [], f"{type(e).__name__}: {e}"))
    return out


def _usable_cpus() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def _run(tasks, jobs):
    if not tasks:
        return []
    jobs = max(1, min(jobs or _usable_cpus(), len(tasks)))
    if jobs == 1:
        return _work(tasks)
    chunk = max(1, min(CHUNK, len(tasks) // (jobs * 4) or 1))
    chunks = [tasks[i:i + chunk] for i in range(0, len(tasks), chunk)]
    # Forked workers start at once with matplotlib already imported. A
    # caller with threads still running (their locks would be copied in
    # whatever state they are) gets workers forked from a fresh server
    # instead, which imports the main script again (it must keep its work
    # under `if __name__ == "__main__"`).
    from . import style  # noqa: F401  (imported before the fork)
    if threading.active_count() == 1:
        context = multiprocessing.get_context("fork")
    else:
        context = multiprocessing.get_context("forkserver")
        context.set_forkserver_preload([__name__, "matplotlib"])
    out = []
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=context,
                                                  initializer=_worker_start)
    try:
        # Submitted one by one, not by map(): an interrupted map cancels
        # its futures, which the executor's thread then fails to mark as
        # broken when the workers are gone (Python 3.11).
        futures = [pool.submit(_work, chunk) for chunk in chunks]
        for future in futures:
            out.extend(future.result())
    except BaseException:
        # Interrupted: what is queued is dropped and the workers are ended
        # at once (SIGKILL: a picture half drawn is in the hidden folder of
        # this report, which the caller removes), and waited for, so that
        # none writes after that. The executor's own thread then finds its
        # workers gone and ends (shutdown does not wait for it: a queue that
        # nobody reads any more could hold it).
        workers = list((getattr(pool, "_processes", None) or {}).values())
        for process in workers:
            try:
                process.kill()
            except (OSError, ValueError, AttributeError):
                pass
        multiprocessing.connection.wait([p.sentinel for p in workers], timeout=2.0)
        pool.shutdown(wait=False)
        raise
    pool.shutdown()
    return out


def _worker_start():
    # An interrupt from the terminal reaches the whole process group; the
    # caller decides what it means and stops the workers itself. Inherited
    # handlers of SIGTERM and SIGHUP (a forked copy of the caller's) go too,
    # and a worker ends with the process that started it, however that one
    # ends (Linux).
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL))
    except (OSError, AttributeError):
        pass


# --- Writing ------------------------------------------------------------------

def write_report(summary, out_dir, jobs=None, *, options=None, title=None, base_dirs=None,
                 warn=None) -> str:
    """Makes out_dir/index.html and its pictures for a summary (a path, or
    rows as summary.read_summary gives them; a joined summary of shards is
    one like any other); returns the page's path.

    jobs: worker processes (default: the usable CPUs). options: lines for
    the page's list of the run's options, as {name: value}, before those
    read from the summary's columns. title: the page's (default: from the
    summary's name). base_dirs: the folders that relative result names are
    taken from, in order (default: the current folder, then the summary's).
    A result that is not there or cannot be read leaves its row without a
    picture; the page lists it, and warn(line) is called with it (default:
    a line on standard error). Raises ReportError for a summary that cannot
    be read, OSError for a folder that cannot be written.
    """
    if warn is None:
        warn = lambda line: print(f"fourier-batch: report: {line}", file=sys.stderr)  # noqa: E731
    raw_rows, summary_path = _read_rows(summary)
    out_dir = os.fspath(out_dir)
    from . import summary as summary_module
    peak_count = summary_module.peak_count(raw_rows)
    find = peak_count == 0
    rows = [_row(r, peak_count) for r in raw_rows]
    if base_dirs is None:
        base_dirs = [os.getcwd()]
        if summary_path is not None:
            base_dirs.append(os.path.dirname(os.path.abspath(summary_path)))
    # This report's pictures go into a folder of their own, hidden until
    # they are all there; the page that names them replaces the old one, and
    # only then do the old pictures go. An interrupted report leaves the
    # previous page whole, with its pictures.
    os.makedirs(out_dir, exist_ok=True)
    making = temporary = None
    try:
        # Made with the signals held back, so that an interrupt finds its
        # name known and removes it.
        with _signals_held():
            making = tempfile.mkdtemp(prefix=f".{THUMB_DIR}-", suffix=".part", dir=out_dir)
        thumb_dir = os.path.basename(making)[1:-len(".part")]
        thumbs = making
        tasks = []
        problems = []
        for i, (raw, row) in enumerate(zip(raw_rows, rows)):
            row["thumb"] = None
            row["spectrum"] = False
            if row["outcome"] not in WITH_RESULT:
                continue
            path = _resolve(_text(raw.get("result")), base_dirs)
            if path is None:
                problems.append(f"{row['file']}: its result {_text(raw.get('result'))!r} is not there")
                continue
            point_count = _number(raw.get("point_count"))
            tasks.append({"index": i, "path": path, "window": _text(raw.get("window")),
                          "direction": _text(raw.get("direction")),
                          "point_count": point_count if isinstance(point_count, int) else None,
                          "peaks": row["peaks"], "find_peaks": find,
                          "thumb_path": os.path.join(thumbs, f"{i:06d}.png")})

        spectra = {}
        for index, spectrum_json, found, error in _run(tasks, jobs):
            if error is not None:
                problems.append(f"{rows[index]['file']}: {error}")
                continue
            spectra[index] = spectrum_json
            rows[index]["spectrum"] = True
            rows[index]["thumb"] = f"{thumb_dir}/{index:06d}.png"
            if find:
                rows[index]["peaks"] = found

        for problem in problems:
            warn(problem)
        report_peaks = max((len(r["peaks"]) for r in rows), default=0) if find else peak_count
        made = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        data = {
            "title": title or ("report of " + os.path.basename(summary_path) if summary_path else "batch report"),
            "made": f"made {made} from {len(rows)} files",
            "options": _options(raw_rows, summary_path, options, peak_count, find and bool(tasks)),
            "outcomes": list(OUTCOMES),
            "peak_count": report_peaks,
            "palette": _palette(),
            "thumb_size": list(THUMB_SIZE),
            "problems": problems,
            "rows": rows,
        }
        script = _asset("report_page.js")
        css = _asset("report_page.css")
        # The page's own code goes in as it is: it must not end its element.
        assert "</script" not in script.lower() and "</style" not in css.lower()
        csp = ("default-src 'none'; img-src 'self' file:; style-src " + _sha256(css)
               + "; script-src " + _sha256(script) + "; base-uri 'none'; form-action 'none'")
        template = _asset("report_page.html")
        head, tail = template.split("@SPECTRA@")
        head = (head.replace("@CSP@", csp).replace("@CSS@", css)
                .replace("@DATA@", _json_for_script(data)))
        tail = tail.replace("@JS@", script)

        page = os.path.join(out_dir, "index.html")
        with _signals_held():
            fd, temporary = tempfile.mkstemp(prefix=".index.", suffix=".html.part", dir=out_dir)
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            f.write(head)
            for index in sorted(spectra):
                f.write(f'<script type="application/json" id="spectrum-{index}">')
                f.write(spectra[index])
                f.write("</script>\n")
            f.write(tail)
        os.chmod(temporary, 0o644)
        os.chmod(making, 0o755)
        # The two renames, and forgetting the names, with the signals held
        # back: an interrupt finds either nothing of this report in place or
        # all of it.
        with _signals_held():
            os.replace(making, os.path.join(out_dir, thumb_dir))
            os.replace(temporary, page)
            making = temporary = None
    except BaseException:
        if making is not None:
            shutil.rmtree(making, ignore_errors=True)
        if temporary is not None:
            _unlink(temporary)
        raise
    # The pictures of earlier reports, and what interrupted ones left: the
    # folders named as this code names them that hold only its pictures.
    for name in os.listdir(out_dir):
        folder = os.path.join(out_dir, name)
        if (name != thumb_dir and re.fullmatch(rf"\.?{THUMB_DIR}-[a-z0-9_]{{8}}(\.part)?", name)
                and os.path.isdir(folder) and not os.path.islink(folder)
                and all(re.fullmatch(r"\d{6}\.png(\.part)?", f) for f in os.listdir(folder))):
            shutil.rmtree(folder, ignore_errors=True)
    return page


@contextlib.contextmanager
def _signals_held():
    """SIGINT, SIGTERM and SIGHUP held back (in this thread) for the
    block; one that came meanwhile is handled as the block ends."""
    held = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    try:
        before = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    except (AttributeError, OSError, ValueError):
        yield
        return
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass

"""The one look of every picture the companions draw, and the drawing of a
result of fourier on a matplotlib axes.

Every picture starts with new_figure() and its axes go through style_axes(),
so the plot tool and the report page look the same. The drawing functions
take arrays, not files: view() turns a Result (fourier_companion.results)
into the points of a view (half, full or two-sided, tone-scaled, in dB);
draw_curve() draws them, as a min/max envelope per pixel column when there
are far more points than columns, so that no peak is lost however many lines
a result has; label_peaks() writes the peak labels where they overlap
neither each other nor the frame, raising the top of the axes to make room.

Only the Agg backend is used (PNG and SVG files, no display).
"""

from __future__ import annotations

import dataclasses
import math

import matplotlib

matplotlib.use("Agg")
from matplotlib.figure import Figure  # noqa: E402  (after the backend)
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.transforms import Bbox  # noqa: E402

import numpy as np  # noqa: E402

# Colours of the curves, in the order of the results of a picture (a
# colour-blind safe cycle), and of the peak marks of a lone result.
COLORS = ("#1f4e9c", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#17869e",
          "#7f6000", "#555555")
PEAK_COLOR = "#c0392b"
WIDTH_PX, HEIGHT_PX, DPI = 1000, 560, 100
# Peak labels: the gap between a mark and its label, and between labels.
LABEL_GAP_PX = 6
# The share of the axes' height that labels may take above the curves;
# beyond it the peaks are listed in a key beside the axes instead.
LABEL_ROOM = 0.55
# More marks than this are numbered and listed in the key: a picture with
# dozens of labels and leader lines is read by nobody.
MAX_LABELS = 12
# Rows above its mark a label may rise to keep its leader line clear.
STRICT_ROWS = 8


def new_figure(width_px: int = WIDTH_PX, height_px: int = HEIGHT_PX,
               dpi: int = DPI):
    """A figure with one axes, laid out so that no label is cut off."""
    fig = Figure(figsize=(width_px / dpi, height_px / dpi), dpi=dpi,
                 layout="constrained")
    FigureCanvasAgg(fig)
    ax = fig.add_subplot()
    return fig, ax


def style_axes(ax, title: str | None = None, xlabel: str | None = None,
               ylabel: str | None = None) -> None:
    if title:
        # The figure's title, so that the layout keeps a legend above the
        # axes (legend_above) between the title and the curves.
        ax.figure.suptitle(title, fontsize=11)
    if xlabel:
        ax.set_xlabel(xlabel)
    if ylabel:
        ax.set_ylabel(ylabel)
    ax.grid(True, color="#dddddd", linewidth=0.8)
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)


# --- The points of a view. ---

@dataclasses.dataclass
class View:
    """The points of a result as drawn: x increasing, y as scaled."""
    x: np.ndarray
    y: np.ndarray
    z: np.ndarray | None  # the third column (phase or imaginary part)
    lines: np.ndarray  # the line k of each point
    scale: np.ndarray | None = None  # the factor applied to each amplitude


def view(result, mode: str = "half", factor: np.ndarray | None = None) -> View:
    """The points of a forward result in one of the modes half (lines 0 to
    N/2 - 1: 0 up to fs/2), full (every line, as the file holds them) or
    two-sided (the lines from N/2 on at their negative frequencies first);
    factor, when given, holds per line k the factor of its amplitude (the
    tone scale, tone_factor). An inverse result is every line in every
    mode."""
    n = result.n
    k = np.arange(result.first, result.first + len(result.a))
    a = result.a
    scale = None
    if factor is not None:
        scale = factor[k]
        a = a * scale
    if result.kind != "forward" or mode == "full":
        return View(result.x, a, result.b, k, scale)
    if mode == "half":
        stop = n // 2 if n >= 4 else n
        stop = max(0, stop - result.first)
        return View(result.x[:stop], a[:stop],
                    None if result.b is None else result.b[:stop], k[:stop],
                    None if scale is None else scale[:stop])
    if mode == "two-sided":
        if result.first != 0 or len(result.x) != n:
            raise ValueError("the two-sided view needs every line")
        h = n // 2
        # Line k >= N/2 stands for (k - N) / T: minus the printed frequency
        # of line N - k, so the two halves mirror each other digit for digit.
        neg_x = -result.x[n - np.arange(h, n)]
        order = np.concatenate([np.arange(h, n), np.arange(0, h)])
        x = np.concatenate([neg_x, result.x[:h]])
        return View(x, a[order],
                    None if result.b is None else result.b[order], k[order],
                    None if scale is None else scale[order])
    raise ValueError(f"unknown view {mode}")


def decibels(y: np.ndarray, reference: float) -> np.ndarray:
    """20 log10 (y / reference); a line of 0 has no dB value (NaN)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        db = 20.0 * np.log10(y / reference)
    db[~np.isfinite(db)] = np.nan
    return db


def envelope(x: np.ndarray, y: np.ndarray, columns: int):
    """At most 2 x columns points that draw like (x, y) on an axis of that
    many pixel columns: per column the smallest and the largest value, in
    the order of x, so every peak and every dip of the curve stays. NaN is
    a gap (a column of NaN only stays NaN); x must increase."""
    if len(x) <= 4 * columns or len(x) < 2:
        return x, y
    lo, hi = x[0], x[-1]
    if not hi > lo:
        return x, y
    column = ((x - lo) * (columns / (hi - lo))).astype(np.int64)
    np.clip(column, 0, columns - 1, out=column)
    starts = np.flatnonzero(np.r_[True, column[1:] != column[:-1]])
    with np.errstate(invalid="ignore"):
        top = np.fmax.reduceat(y, starts)
        bottom = np.fmin.reduceat(y, starts)
    # Each column is a vertical stroke from its smallest to its largest
    # value at the column's middle; the strokes join into one line.
    middle = lo + (column[starts] + 0.5) * ((hi - lo) / columns)
    xs = np.repeat(middle, 2)
    ys = np.empty(2 * len(starts))
    ys[0::2] = bottom
    ys[1::2] = top
    return xs, ys


def axes_columns(ax) -> int:
    """The width of the axes in pixel columns (before the final layout the
    figure's own width, which is never less)."""
    fig = ax.figure
    return max(1, int(math.ceil(fig.get_figwidth() * fig.dpi)))


def draw_curve(ax, x, y, color: str, label: str | None = None,
               envelope_columns: bool = True, linewidth: float = 1.2,
               linestyle: str = "-"):
    """Draws y against x (non-finite values are gaps), as an envelope when
    the points outnumber the pixel columns."""
    y = np.where(np.isfinite(y), y, np.nan)
    if envelope_columns:
        x, y = envelope(x, y, axes_columns(ax))
    (line,) = ax.plot(x, y, color=color, linewidth=linewidth,
                      linestyle=linestyle, label=label)
    return line


def set_y_range(ax, ys: list[np.ndarray], floor: float | None = 0.0,
                margin: float = 0.05) -> tuple[float, float]:
    """The y-range of the visible points only: a line out of the x-range
    (such as a large 0 Hz line under --xrange) does not widen it. floor
    (0 for amplitudes) is the bottom unless a value lies below it; a
    margin of the span is added above (and below, without a floor)."""
    finite = [v[np.isfinite(v)] for v in ys]
    finite = [v for v in finite if v.size]
    if not finite:
        bottom, top = (0.0, 1.0)
    else:
        bottom = min(float(v.min()) for v in finite)
        top = max(float(v.max()) for v in finite)
        if floor is not None:
            bottom = min(bottom, floor)
        if top == bottom:  # one value (or all 0): a span around it
            top += abs(top) or 1.0
            if floor is None:
                bottom -= abs(bottom) or 1.0
        span = top - bottom
        top += margin * span
        if floor is None or bottom < floor:
            bottom -= margin * span
    ax.set_ylim(bottom, top)
    return bottom, top


# --- Peak labels. ---

@dataclasses.dataclass
class Mark:
    x: float
    y: float
    text: str
    color: str = PEAK_COLOR


def _overlaps(box: Bbox, placed: list[Bbox]) -> bool:
    return any(box.x0 < p.x1 and p.x0 < box.x1 and box.y0 < p.y1 and p.y0 < box.y1
               for p in placed)


def _moved(px: float, py: float, box: Bbox) -> bool:
    """A label away from its place right above the mark gets a leader."""
    return abs((box.x0 + box.x1) / 2 - px) > 1 or box.y0 - py > LABEL_GAP_PX + 2


def _leader(px: float, py: float, box: Bbox):
    """The leader line of a label, mark to the middle of its bottom, or None."""
    if not _moved(px, py, box):
        return None
    return (px, py, (box.x0 + box.x1) / 2, box.y0)


def _crosses(segment, box: Bbox, steps: int = 32) -> bool:
    """Whether the segment passes through the box (points along it)."""
    x0, y0, x1, y1 = segment
    t = np.linspace(0.0, 1.0, steps)
    xs, ys = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
    return bool(np.any((xs > box.x0) & (xs < box.x1) & (ys > box.y0) & (ys < box.y1)))


def _skyline(ax, frame) -> np.ndarray:
    """Per pixel column of the axes, the highest pixel any curve reaches
    there (-inf where none): a segment counts at the higher of its two ends
    over every column it crosses, so a label above the skyline covers no
    part of a curve."""
    width = max(1, int(math.ceil(frame.width)))
    sky = np.full(width + 1, -np.inf)
    for line in ax.lines:
        if line.get_linestyle() in ("None", "none", "", " "):
            continue  # a mark, not a curve
        xy = line.get_transform().transform(np.asarray(line.get_xydata(), dtype=np.float64))
        if len(xy) == 0:
            continue
        cols = np.floor(xy[:, 0] - frame.x0)
        tops = xy[:, 1]
        if len(xy) == 1:
            a, b, t = cols, cols, tops
        else:
            a, b = cols[:-1], cols[1:]
            t = np.fmax(tops[:-1], tops[1:])
        ok = np.isfinite(a) & np.isfinite(b) & np.isfinite(t)
        lo = np.clip(np.minimum(a, b)[ok], 0, width).astype(np.int64)
        hi = np.clip(np.maximum(a, b)[ok], 0, width).astype(np.int64)
        t = t[ok]
        span = hi - lo + 1
        if not span.size:
            continue
        columns = np.repeat(lo, span) + (np.arange(span.sum()) - np.repeat(np.cumsum(span) - span, span))
        np.maximum.at(sky, columns, np.repeat(t, span))
    return sky


def _place(ax, marks: list[Mark], sizes: list[tuple[float, float]]):
    """Greedy placement in pixels, largest mark first: above its mark and
    above every curve under the box, then shifted sideways, then a row
    higher, until the box meets no box placed before and no mark and stays
    within the axes' width. Returns the boxes (in the order of marks) and
    the height the highest box needs above the axes' top."""
    frame = ax.get_window_extent()
    sky = _skyline(ax, frame)
    to_pixels = ax.transData.transform
    placed: list[Bbox] = []
    boxes: list[Bbox | None] = [None] * len(marks)
    order = sorted(range(len(marks)), key=lambda i: -marks[i].y)
    points = to_pixels(np.array([[m.x, m.y] for m in marks]))
    # The marks themselves are obstacles too: a label never hides a peak.
    dots = [Bbox.from_extents(px - 4, py - 4, px + 4, py + 4) for px, py in points]
    leaders: list[tuple[float, float, float, float]] = []
    need = 0.0
    for i in order:
        px, py = points[i]
        w, h = sizes[i]
        others = dots[:i] + dots[i + 1:]
        candidates = []
        for shift in (0.0, -0.55, 0.55, -1.1, 1.1):
            x0 = min(max(px - w / 2 + shift * w, frame.x0), frame.x1 - w)
            c0 = int(max(0, math.floor(x0 - frame.x0)))
            c1 = int(min(len(sky) - 1, math.ceil(x0 + w - frame.x0)))
            ground = float(sky[c0:c1 + 1].max()) if c1 >= c0 else -np.inf
            candidates.append((x0, max(py, ground) + LABEL_GAP_PX))
        found = None
        row = 0
        strict = True
        while found is None:
            # Lowest first: the candidates of this row, by their height. In
            # the first pass a leader line may neither cross a label or a
            # mark nor be crossed by a label; where no place within
            # STRICT_ROWS rows is so, the second pass keeps only the labels
            # and marks apart.
            if strict and row == STRICT_ROWS:
                strict, row = False, 0
            for x0, base in sorted(candidates, key=lambda c: c[1]):
                y0 = base + row * (h + LABEL_GAP_PX / 2)
                box = Bbox.from_extents(x0, y0, x0 + w, y0 + h)
                if _overlaps(box, placed) or _overlaps(box, dots):
                    continue
                leader = _leader(px, py, box)
                if strict and ((leader and any(_crosses(leader, b) for b in placed + others))
                               or any(_crosses(seg, box) for seg in leaders)):
                    continue
                found = box
                break
            row += 1
        placed.append(found)
        leader = _leader(px, py, found)
        if leader:
            leaders.append(leader)
        boxes[i] = found
        need = max(need, found.y1 - frame.y1)
    return boxes, need


def label_peaks(ax, marks: list[Mark], fontsize: float = 9.0):
    """Marks each peak with a dot and a label (its text, in its colour) so
    that no two labels overlap and none leaves the axes. Returns the label
    artists (an empty list when the labels would take more than LABEL_ROOM
    of the axes, or when there are more than MAX_LABELS: then each mark
    gets its number and a key beside the axes lists them with their
    texts)."""
    if not marks:
        return []
    if len(marks) > MAX_LABELS:
        return _key_instead(ax, marks, fontsize)
    fig = ax.figure
    renderer = fig.canvas.get_renderer()
    dots = [ax.plot([m.x], [m.y], "o", color=m.color, markersize=5, zorder=3)[0] for m in marks]

    def key_instead():
        for dot in dots:
            dot.remove()
        return _key_instead(ax, marks, fontsize)

    probes = [ax.text(0, 0, m.text, fontsize=fontsize, ha="center",
                      va="bottom", linespacing=1.1) for m in marks]
    sizes = []
    for t in probes:
        box = t.get_window_extent(renderer)
        sizes.append((box.width + 4, box.height + 2))
        t.remove()
    boxes: list[Bbox] = []
    for _ in range(10):
        fig.draw_without_rendering()  # the layout, so pixels are final
        boxes, need = _place(ax, marks, sizes)
        frame = ax.get_window_extent()
        if need <= 0.5:
            break
        points = ax.transData.transform(np.array([[m.x, m.y] for m in marks]))
        if max(b.y1 - py for b, (_, py) in zip(boxes, points)) > LABEL_ROOM * frame.height:
            return key_instead()
        # Raise the top so that the highest box ends inside the frame; the
        # labels keep their pixel offsets above their marks.
        bottom, top = ax.get_ylim()
        ax.set_ylim(bottom, bottom + (top - bottom) * (1.0 + (need + 2.0) / frame.height))
    else:
        return key_instead()
    points = ax.transData.transform(np.array([[m.x, m.y] for m in marks]))
    artists = []
    scale = 72.0 / fig.dpi
    for m, box, (px, py) in zip(marks, boxes, points):
        cx, cy = (box.x0 + box.x1) / 2, box.y0 + 1
        moved = _moved(px, py, box)
        artists.append(ax.annotate(
            m.text, (m.x, m.y), xytext=((cx - px) * scale, (cy - py) * scale),
            textcoords="offset points", ha="center", va="bottom",
            fontsize=fontsize, color=m.color, linespacing=1.1,
            annotation_clip=False, zorder=5,
            bbox=dict(boxstyle="square,pad=0.05", facecolor="white", edgecolor="none", alpha=0.8),
            arrowprops=dict(arrowstyle="-", color=m.color, linewidth=0.6,
                            shrinkA=0, shrinkB=3) if moved else None))
    return artists


def _key_instead(ax, marks: list[Mark], fontsize: float):
    """Too many labels for the room above the curves: numbered marks and a
    key beside the axes (a legend, so the layout makes room for it)."""
    handles = []
    for i, m in enumerate(marks, 1):
        (h,) = ax.plot([m.x], [m.y], linestyle="none", marker=f"${i}$",
                       markersize=9 + 3 * (len(str(i)) - 1), color=m.color,
                       zorder=4)
        h.set_label(m.text.replace("\n", ", "))
        handles.append(h)
    key = ax.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.01, 1.0),
                    fontsize=fontsize, frameon=False, title="peaks")
    key.set_in_layout(True)
    return []


def legend_above(ax, handles=None, ncols: int | None = None):
    """A legend above the axes, under the title, where it can cover no
    curve."""
    if handles is None:
        handles, _ = ax.get_legend_handles_labels()
    if not handles:
        return None
    ncols = ncols or min(len(handles), 4)
    return ax.legend(handles=handles, loc="lower left", bbox_to_anchor=(0.0, 1.01),
                     ncols=ncols, frameon=False, fontsize=9, borderaxespad=0.0)


def save(fig, path: str, fmt: str) -> None:
    fig.savefig(path, format=fmt)


# --- A forward result on an axes, as the plot tool and the report draw it. ---

def tone_factor(result, point_count: int, d: float, coherent_gain: float = 1.0):
    """Per line k, the factor that turns Amp into the tone amplitude: the
    shared tone scale applied to amplitudes of 1."""
    from fourier_companion import peaks as peak_rule

    return peak_rule.tone_amplitude(np.ones(result.n), point_count, d, coherent_gain,
                                     fft_length=result.n)


def largest(y: np.ndarray) -> float:
    finite = y[np.isfinite(y)]
    return float(finite.max()) if finite.size else 0.0


def peak_marks(peaks, resolution_hz: float, to_drawn, color: str = PEAK_COLOR,
               unit: str = "") -> list[Mark]:
    """The marks of peaks (fourier_companion.peaks.Peak) at their
    interpolated frequency and amplitude; to_drawn maps (line, amplitude)
    to the value drawn (tone scale, dB)."""
    marks = []
    for p in peaks:
        f = p.frequency(resolution_hz)
        y = to_drawn(p.line, p.amplitude)
        text = f"{f:.6g} Hz\n{y:.1f} dB" if unit == "dB" else f"{f:.6g} Hz\n{y:.4g}"
        marks.append(Mark(f, y, text, color))
    return marks


def draw_spectrum(ax, result, peaks=None, tone=None, coherent_gain: float = 1.0,
                  d: float | None = None, log: bool = False,
                  envelope: bool = True, mode: str = "half",
                  color: str = COLORS[0], label: str | None = None,
                  place_labels: bool = True):
    """Draws a forward result (read with columns "xa", every line) on ax:
    amplitude, or with tone = point_count the tone amplitude
    2 Amp / (point_count d coherent_gain), or in dB re the largest line of
    the view with log; peaks (a list of Peak) are marked and, with
    place_labels, labelled. Returns (view, marks)."""
    factor = None
    if tone is not None:
        factor = tone_factor(result, tone, result.d if d is None else d,
                             coherent_gain)
    v = view(result, mode, factor)
    y = v.y
    reference = None
    if log:
        reference = largest(y)
        if not reference > 0:
            raise ValueError("every amplitude of the view is 0")
        y = decibels(y, reference)
    draw_curve(ax, v.x, y, color, label, envelope)

    def to_drawn(line, amp):
        value = amp if factor is None else amp * factor[line]
        if log:
            value = 20.0 * math.log10(value / reference) if value > 0 else float("nan")
        return value

    marks = peak_marks(peaks or [], result.resolution_hz, to_drawn, color,
                       "dB" if log else "")
    if place_labels and marks:
        set_y_range(ax, [y, np.array([m.y for m in marks])], floor=None if log else 0.0)
        label_peaks(ax, marks)
    return View(v.x, y, v.z, v.lines, v.scale), marks

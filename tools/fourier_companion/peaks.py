"""The peak rule and the tone scale, one copy for every companion.

find_peaks(amp, k, min_distance_lines) takes the amplitude of every line of
a forward result (line 0 .. N-1, or only 0 .. N/2) and gives the k largest
peaks of lines 1 .. N/2, the largest first:

  * A peak is a strict local maximum: a line above its left neighbour and
    above its right one. A run of equal lines (a plateau) counts once when
    the lines on both sides of the run are lower, at its middle line
    ((first + last) // 2); two equal lines are interpolated as one peak
    between them, three or more put the peak at the exact middle of the run
    with their amplitude. These are scipy.signal.find_peaks' local maxima
    of the same amplitudes.
  * Line N/2's right neighbour is line N/2 + 1 when amp holds it, else its
    mirror N/2 - 1 (the spectrum of real samples is symmetric).
  * Peaks are taken largest first by their interpolated amplitude (below);
    a peak closer than min_distance_lines (rounded up, at least 1) to one
    already taken is dropped, as find_peaks' distance does with that
    amplitude as the priority (equal amplitudes: the lower line first).
    Ranking by the line's own height would put a tone that falls between
    two lines (Hann: down to 0.85 of its height) below a weaker one that
    falls on a line.
  * Line 0 (the mean) takes part in that selection as a peak when it is
    above line 1 (line -1 mirrors line 1), but is never reported: the
    leakage of a mean into the lines within one main-lobe width of 0 Hz is
    part of the mean's peak, not a peak of its own. A low tone there is
    still found when it is larger than what is left of the mean.

Interpolation: a parabola through the peak line and its two neighbours gives
the fraction of a line (offset) and the amplitude at the top.
It is fitted to the amplitudes raised to the power of the window's entry of
INTERPOLATION_POWER, which makes the main lobe near its top closest to a
parabola: the Hann lobe (power 0.23) then gives the frequency within 0.001
line and the amplitude within 0.2 % wherever the tone falls and whatever the
padding, where the plain parabola is off by up to 0.05 line and 7 %, and
the log amplitudes (a Gaussian) by 0.016 line and 4 %. The flat top window
is flat on top by design, so no parabola through three of its lines finds
the top: the plain one is off by up to 0.3 line and overshoots the
amplitude by up to 2 %, more than the 0.11 % its highest line is off. With
point_count known (tone_peaks always knows it), a flat top peak is fitted
to the window's own main lobe instead (_LobeFit): within 0.0001 line and
0.001 % on a clean tone. Without it, its amplitude is the highest line's
own and its offset the plain parabola's.

tone_amplitude(amp, point_count, d, coherent_gain) is the tone scale: a tone
of amplitude a gives a peak of a * point_count * d * coherent_gain / 2.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

# Power p of the amplitudes the parabola is fitted to; None: the peak line's
# own amplitude, the parabola (p = 1) for the offset only.
INTERPOLATION_POWER = {"rect": 1.0, "hann": 0.23, "flattop": None}


@dataclass(frozen=True)
class Peak:
    line: int            # the line of the peak (for a plateau, its middle line)
    offset: float        # interpolated fraction of a line, -0.5 .. 0.5 (a flat
                         # top's fit: up to fft_length / point_count)
    amplitude: float     # interpolated amplitude, in the unit of amp

    def frequency(self, resolution_hz: float) -> float:
        return (self.line + self.offset) * resolution_hz


def _is_power_of_two(n: int) -> bool:
    return n > 0 and n & (n - 1) == 0


def _fft_length_of(size: int, fft_length: int | None) -> int:
    """N for amplitudes of `size` lines: all N lines, or lines 0 .. N/2."""
    if fft_length is not None:
        return fft_length
    return size if _is_power_of_two(size) else 2 * (size - 1)


def local_maxima(values: np.ndarray):
    """(first, last) line of every strict local maximum of values (a run of
    equal values counts once), the two ends excluded: the local maxima of
    scipy.signal.find_peaks."""
    v = np.asarray(values)
    if v.size < 3:
        empty = np.zeros(0, dtype=np.int64)
        return empty, empty
    # Comparisons only (arrays of a byte a line, no differences of the
    # values): a fifth of the memory traffic on 8.4 M lines.
    if not np.any(v[1:] == v[:-1]):
        # No two equal neighbours (the usual spectrum): a line above both.
        above = v[1:-1] > v[:-2]
        above &= v[1:-1] > v[2:]
        starts = np.flatnonzero(above) + 1
        return starts, starts
    starts = np.flatnonzero(np.r_[True, v[1:] != v[:-1]])
    ends = np.r_[starts[1:] - 1, v.size - 1]
    run = v[starts]
    # Interior runs whose neighbours are both lower (NaN is never above).
    inner = np.zeros(run.size, dtype=bool)
    if run.size >= 3:
        inner[1:-1] = (run[:-2] < run[1:-1]) & (run[2:] < run[1:-1])
    return starts[inner], ends[inner]


def interpolate(a, b, c, power: float | None):
    """(offset, amplitude) arrays of the tops of the parabolas through
    (-1, a), (0, b), (1, c) fitted to the amplitudes to the given power
    (None: the offset of the plain parabola and the amplitude b). A top
    that is no maximum (equal or non-finite values) stays at (0, b)."""
    a, b, c = (np.asarray(v, dtype=np.float64) for v in (a, b, c))
    p = 1.0 if power is None else power
    with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
        ta, tb, tc = (np.sign(v) * np.abs(v) ** p for v in (a, b, c))
        curvature = ta - 2.0 * tb + tc
        fits = np.isfinite(curvature) & (curvature < 0.0)
        safe = np.where(fits, curvature, -1.0)
        offset = np.where(fits, np.clip(0.5 * (ta - tc) / safe, -0.5, 0.5), 0.0)
        if power is None:
            return offset, b.copy()
        top = tb - 0.25 * (ta - tc) * offset
        top = np.sign(top) * np.abs(top) ** (1.0 / p)
    return offset, np.where(fits, top, b)


# Windows whose peaks are fitted to the shape of their main lobe when the
# samples they covered are known (see _LobeFit).
LOBE_FIT = ("flattop",)


def window_response(window: str, point_count: int, fft_length: int, offsets) -> np.ndarray:
    """|W| of the periodic window of point_count samples, transformed with
    fft_length points, at offsets (in lines) from a tone: the amplitude of
    each line around a peak, relative to the tone."""
    from . import prepare

    f = np.asarray(offsets, dtype=np.float64) / fft_length
    total = np.zeros(f.shape, dtype=np.complex128)
    for k, a in enumerate(prepare.cosine_terms(window)):
        weight = (-a if k % 2 else a) * (1.0 if k == 0 else 0.5)
        for g in ((f,) if k == 0 else (f - k / point_count, f + k / point_count)):
            # sum over n < point_count of exp(-2 pi i g n)
            s = np.sin(np.pi * g)
            tiny = np.abs(s) < 1e-300
            kernel = np.where(tiny, float(point_count), np.sin(np.pi * g * point_count) / np.where(tiny, 1.0, s))
            total += weight * kernel * np.exp(-1j * np.pi * g * (point_count - 1))
    return np.abs(total)


class _LobeFit:
    """The offset and amplitude of a tone from its peak line b and the lines
    a and c h lines to either side, read off the window's own main lobe:
    with the tone at offset x from the peak line, c / a = W(h - x) / W(h + x).
    h is 2.5 lines of an unpadded transform, where the flat top's lobe falls
    steeply, so the noise moves the ratio little; the offset is sought up to
    one such line either way (the flat top's highest line need not be the
    one nearest to the tone)."""

    def __init__(self, window: str, point_count: int, fft_length: int):
        ratio = fft_length / point_count
        self.h = max(1, round(2.5 * ratio))
        self.grid = np.linspace(-ratio, ratio, 801)
        high = window_response(window, point_count, fft_length, self.h - self.grid)
        low = window_response(window, point_count, fft_length, self.h + self.grid)
        self.ratio = (high - low) / (high + low)
        self.gain = window_response(window, point_count, fft_length, 0.0) / \
            window_response(window, point_count, fft_length, self.grid)
        self.usable = bool(np.all(np.diff(self.ratio) > 0))
        self.reach = float(self.gain.max())

    def fit(self, segment: np.ndarray, m: np.ndarray):
        """(offset, amplitude, fitted) for the peaks at segment indices m."""
        fits = (m - self.h >= 0) & (m + self.h < segment.size)
        a = segment[np.where(fits, m - self.h, m)]
        c = segment[np.where(fits, m + self.h, m)]
        with np.errstate(invalid="ignore", divide="ignore"):
            measured = (c - a) / (c + a)
        fits &= np.isfinite(measured)
        offset = np.interp(np.where(fits, measured, 0.0), self.ratio, self.grid)
        return offset, segment[m] * np.interp(offset, self.grid, self.gain), fits


def find_peaks(amp, k: int, min_distance_lines: float, first_line: int = 1,
               last_line: int | None = None, *, window: str | None = None,
               fft_length: int | None = None, point_count: int | None = None) -> list[Peak]:
    """The k largest peaks of lines first_line .. last_line (default N/2),
    largest first (see the module's rule); window names the window the
    samples had (its interpolation; None: rect's plain parabola);
    fft_length is N when amp holds neither N nor N/2 + 1 lines;
    point_count, the samples the window covered, lets the flat top's peaks
    be fitted to its main lobe."""
    values = np.asarray(amp, dtype=np.float64)
    if values.ndim != 1:
        raise ValueError("amp must be one line per element")
    power = INTERPOLATION_POWER["rect" if window is None else window]
    n = values.size
    if n < 2 or k <= 0:
        return []
    half = _fft_length_of(n, fft_length) // 2
    last = min(half, n - 1) if last_line is None else min(last_line, n - 1)
    first = max(1, first_line)
    if last < first:
        return []
    # Lines -1 .. last + 1, line -1 the mirror of line 1, and past the end
    # of amp the mirror of the line before the last.
    right = values[last + 1] if last + 1 < n else values[last - 1]
    # A large spectrum costs its time in fresh memory (each page a fault),
    # so the usual one, with no two equal neighbours, is searched where it
    # stands, and no array of the candidates is made that is not needed.
    # `middle` holds each candidate's segment index (line + 1), or, in the
    # usual case, its line (shift 1), whose height is then read directly.
    found = _maxima_without_runs(values, last, right)
    if found is not None:
        segment = _Mirrored(values, last, right)
        starts = ends = middle = found
        shift = 1
    else:
        segment = np.concatenate(([values[1]], values[: last + 1], [right]))
        starts, ends = local_maxima(segment)
        middle = (starts + ends) // 2
        shift = 0
    if first > 1:
        line_of = middle - (1 - shift)
        keep = (line_of >= first) | (line_of == 0)
        if not keep.all():
            starts, ends, middle = starts[keep], ends[keep], middle[keep]
    heights = values[middle] if shift else segment[middle]
    distance = max(1, math.ceil(min_distance_lines)) if math.isfinite(min_distance_lines) else n
    # The top of a parabola through non-negative amplitudes to the power p
    # is at most 1.125^(1/p) times the line's own amplitude (1.125 on the
    # power p: reached with one neighbour at zero and the other as high as
    # the line), so only the highest candidates are interpolated, more of
    # them when the distance drops too many or the bound is not met.
    reach = 1.125 ** (1.0 / (1.0 if power is None else power))
    lobe = None
    if window in LOBE_FIT and point_count:
        lobe = _LobeFit(window, point_count, _fft_length_of(n, fft_length))
        reach = max(reach, lobe.reach) if lobe.usable else reach
        lobe = lobe if lobe.usable else None
    reach *= 1.0 + 1e-9
    count = max(64, 8 * k)
    while True:
        chosen, bound = np.arange(middle.size), -math.inf
        if count < middle.size:
            threshold = np.partition(heights, middle.size - count)[middle.size - count]
            if threshold > 0.0:
                chosen = np.flatnonzero(heights >= threshold)
                bound = threshold * reach  # no candidate left out reaches it
        m = middle[chosen] + shift
        # One line, or two equal ones (the parabola through the first of
        # them puts the top half way between the two); three or more equal
        # lines: the exact middle of the run, at their amplitude.
        offset, top = interpolate(segment[m - 1], segment[m], segment[m + 1], power)
        if lobe is not None:
            fitted_offset, fitted_top, fits = lobe.fit(segment, m)
            offset = np.where(fits, fitted_offset, offset)
            top = np.where(fits, fitted_top, top)
        if ends is not starts:
            wide = ends[chosen] - starts[chosen] >= 2
            offset[wide] = (starts[chosen][wide] + ends[chosen][wide]) / 2.0 - m[wide]
            top[wide] = heights[chosen][wide]
        lines = m - 1
        picked = _select(lines, top, bound, k, distance)
        if picked is not None:
            return [Peak(int(lines[i]), float(offset[i]), float(top[i])) for i in picked]
        count *= 16  # noise: its peaks lie close together, tens of thousands may be needed


def _maxima_without_runs(values: np.ndarray, last: int, right: float):
    """The lines of the local maxima of lines 0 .. last, line -1 the
    mirror of line 1 and line last + 1 `right`, when no
    two neighbours of that segment are equal (else None: runs of equal
    lines take local_maxima on the segment itself). Blocks of lines are
    compared in small buffers used again, so no array of the spectrum's
    size is made."""
    body = values[: last + 1]
    if last < 2 or not values[0] != values[1] or not body[-1] != right or not body[-1] != body[-2]:
        return None
    block = 1 << 16
    equal, above, beyond = (np.empty(min(block, last), dtype=bool) for _ in range(3))
    parts = [np.array([0] if values[0] > values[1] else [], dtype=np.int64)]
    for lo in range(1, last, block):  # lines lo .. hi - 1 against both neighbours
        hi = min(lo + block, last)
        count = hi - lo
        line, before, after = body[lo:hi], body[lo - 1:hi - 1], body[lo + 1:hi + 1]
        np.equal(line, before, out=equal[:count])
        if equal[:count].any():
            return None
        np.greater(line, before, out=above[:count])
        np.greater(line, after, out=beyond[:count])
        above[:count] &= beyond[:count]
        found = np.flatnonzero(above[:count])
        found += lo
        parts.append(found)
    if body[-1] > body[-2] and body[-1] > right:
        parts.append(np.array([last], dtype=np.int64))
    return np.concatenate(parts)


class _Mirrored:
    """values[0 .. last] as the segment of lines -1 .. last + 1 (line -1
    the mirror of line 1, line last + 1 `right`), indexed by segment index
    without a copy of the values."""

    def __init__(self, values: np.ndarray, last: int, right: float):
        self.values, self.last, self.right = values, last, right
        self.size = last + 3

    def __getitem__(self, index):
        index = np.asarray(index)
        if index.ndim and index.size and index.min() >= 1 and index.max() <= self.last + 1:
            return self.values[index - 1]
        line = index - 1
        got = self.values[np.clip(line, 0, self.last)]
        return np.where(line < 0, self.values[1], np.where(line > self.last, self.right, got))


def _select(lines: np.ndarray, tops: np.ndarray, bound: float, k: int,
            distance: int) -> list[int] | None:
    """Indices of the k largest candidates other than line 0, largest top
    first (ties: the lower line), none closer than distance to a larger one
    taken before it (line 0 included); None when a candidate below bound
    would be needed (candidates not in the arrays may then come first)."""
    order = np.lexsort((lines, -tops))
    kept: list[int] = []
    taken: list[int] = []
    for i in order:
        if not tops[i] >= bound:
            return None
        line = int(lines[i])
        if any(abs(line - t) < distance for t in taken):
            continue
        taken.append(line)
        if line != 0:
            kept.append(int(i))
            if len(kept) == k:
                return kept
    return kept if bound == -math.inf else None


def tone_amplitude(amp, point_count: int, d: float, coherent_gain: float = 1.0, *,
                   lines=None, fft_length: int | None = None):
    """The tone scale: 2 Amp / (point_count d coherent_gain), and
    Amp / (point_count d coherent_gain) at line 0 and line N/2 (a mean, and
    a component at fs/2, are not split into two lines). amp is a number
    (a tone: the factor 2) or the amplitudes of lines 0 .. N-1 or 0 .. N/2;
    lines (with fft_length) say which lines other amplitudes belong to."""
    scale = 1.0 / (point_count * d * coherent_gain)
    values = np.asarray(amp, dtype=np.float64)
    if values.ndim == 0 and lines is None:
        return 2.0 * float(values) * scale
    if lines is None:
        lines = np.arange(values.size)
    lines = np.asarray(lines)
    n = _fft_length_of(values.size if values.ndim else 1, fft_length)
    factor = np.where((lines == 0) | (lines == n // 2), 1.0, 2.0)
    result = values * factor * scale
    return float(result) if result.ndim == 0 else result


@dataclass(frozen=True)
class TonePeak:
    frequency_hz: float
    amplitude: float     # tone amplitude, in the unit of the samples
    peak: Peak


def tone_peaks(amp, k: int, point_count: int, d: float, window: str = "rect",
               peak_distance_hz: float | None = None,
               fft_length: int | None = None) -> list[TonePeak]:
    """The k largest peaks of a forward result as frequencies and tone
    amplitudes corrected for the window's coherent gain; the distance is
    the window's main lobe unless peak_distance_hz is given."""
    from . import prepare

    values = np.asarray(amp, dtype=np.float64)
    n = _fft_length_of(values.size, fft_length)
    resolution = 1.0 / (n * d)
    if peak_distance_hz is None:
        distance = prepare.main_lobe_width_lines(window, point_count, n)
    else:
        distance = abs(peak_distance_hz / resolution)
    gain = prepare.coherent_gain(window, point_count)
    found = find_peaks(values, k, distance, window=window, fft_length=n, point_count=point_count)
    return [TonePeak(p.frequency(resolution),
                     tone_amplitude(p.amplitude, point_count, d, gain,
                                    lines=p.line, fft_length=n), p)
            for p in found]

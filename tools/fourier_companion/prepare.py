"""Preparing samples for a spectrum: detrending and windows.

The words and definitions are the ones signal people know from
scipy.signal, so that a result of the companions can be checked there:

    detrend(y, "mean")    is scipy.signal.detrend(y, type="constant")
    detrend(y, "linear")  is scipy.signal.detrend(y, type="linear")
    window("hann", n)     is scipy.signal.get_window("hann", n)
    window("flattop", n)  is scipy.signal.get_window("flattop", n)
    window("rect", n)     is scipy.signal.get_window("boxcar", n)

The windows are periodic (get_window's default, fftbins=True): the n points
are the first n of a symmetric window of n + 1 points, so that the window
repeats with period n. That is what a spectrum expects: a tone that falls
on a line of an unpadded transform keeps its two neighbours at zero (Hann),
and the coherent gain is exactly the window's first coefficient.

Detrending fits over the sample index, not over the time column: the
companions take uniformly spaced samples only, so the two agree.

numpy only; scipy serves the tests as the reference.
"""

from __future__ import annotations

import numpy as np

DETRENDS = ("none", "mean", "linear")
WINDOWS = ("rect", "hann", "flattop")

# Coefficients a_k of the cosine-sum windows w[n] = sum (-1)^k a_k cos(2 pi k n / n_points);
# flattop's are scipy.signal.windows.flattop's.
_COSINE_TERMS = {
    "rect": (1.0,),
    "hann": (0.5, 0.5),
    "flattop": (0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368),
}

# Full width of the main lobe (first zero to first zero) in lines of an
# unpadded transform: a window of K + 1 cosine terms has its first zeros at
# +-(K + 1) lines of 1 / (n d).
_MAIN_LOBE_BINS = {"rect": 2.0, "hann": 4.0, "flattop": 10.0}


def _check_window(name: str) -> None:
    if name not in WINDOWS:
        raise ValueError(f"unknown window {name!r}: one of {', '.join(WINDOWS)}")


def cosine_terms(name: str) -> tuple[float, ...]:
    """a_0, a_1, ... of w[n] = sum (-1)^k a_k cos(2 pi k n / n_points)."""
    _check_window(name)
    return _COSINE_TERMS[name]


# Lines of a block of the straight line's subtraction: no temporary array
# of the samples' size (fresh memory costs a page fault a page).
_BLOCK = 1 << 16


def detrend(y, kind: str, overwrite_data: bool = False) -> np.ndarray:
    """y (1-D) with its mean ("mean") or its least-squares straight line
    over the sample index ("linear") subtracted, as float64; "none" gives
    a float64 copy. overwrite_data (scipy's word): a float64 y is
    detrended in place and returned."""
    if kind not in DETRENDS:
        raise ValueError(f"unknown detrend {kind!r}: one of {', '.join(DETRENDS)}")
    if overwrite_data and isinstance(y, np.ndarray) and y.dtype == np.float64 and y.ndim == 1:
        values = y
    else:
        values = np.array(y, dtype=np.float64)
    if kind == "none" or values.size == 0:
        return values
    values -= values.mean()
    if kind == "linear" and values.size > 1:
        # Centred index: the slope is then independent of the intercept, and
        # the sums stay small enough for 10^7 samples.
        t = np.arange(values.size, dtype=np.float64)
        t -= (values.size - 1) / 2.0
        slope = np.dot(t, values) / np.dot(t, t)
        part = np.empty(min(_BLOCK, values.size))
        for lo in range(0, values.size, _BLOCK):
            hi = min(lo + _BLOCK, values.size)
            np.multiply(t[lo:hi], slope, out=part[: hi - lo])
            values[lo:hi] -= part[: hi - lo]
    return values


def window(name: str, n: int, out: np.ndarray | None = None) -> np.ndarray:
    """The periodic window of n points (float64; written into out, an array
    of n float64, when given)."""
    _check_window(name)
    if n < 0:
        raise ValueError("a window needs n >= 0 points")
    if out is not None:
        if out.shape != (n,) or out.dtype != np.float64:
            raise ValueError("out must be an array of n float64")
        if n <= 1 or len(_COSINE_TERMS[name]) == 1:
            out[:] = 1.0
            return out
        return _cosine_sum(name, n, out)
    if n == 1:
        return np.ones(1)  # get_window's choice for a single point
    terms = _COSINE_TERMS[name]
    if len(terms) == 1:
        return np.ones(n)
    return _cosine_sum(name, n, np.empty(n))


def _cosine_sum(name: str, n: int, w: np.ndarray) -> np.ndarray:
    """The cosine sum of the window of n > 1 points, into w."""
    terms = _COSINE_TERMS[name]
    # Block by block in small buffers (the arrays of phases and cosines of
    # 10^7 points cost more in fresh pages than in arithmetic), each point
    # by the same operations as 2 pi j / n and the sum of the terms.
    w[:] = terms[0]
    size = min(_BLOCK, n)
    phase, term = np.empty(size), np.empty(size)
    for lo in range(0, n, _BLOCK):
        hi = min(lo + _BLOCK, n)
        p, t = phase[: hi - lo], term[: hi - lo]
        p[:] = np.arange(lo, hi, dtype=np.float64)
        p *= 2.0 * np.pi
        p /= n
        for k, a in enumerate(terms[1:], start=1):
            np.multiply(p, float(k), out=t)
            np.cos(t, out=t)
            t *= -a if k % 2 else a
            w[lo:hi] += t
    return w


def coherent_gain(name: str, n: int | None = None) -> float:
    """sum(w) / n, the factor by which the window lowers a tone's peak:
    1 (rect), 0.5 (hann), 0.21557895 (flattop). With n, of the window of n
    points, which is the first coefficient exactly once n is above the
    highest k of the cosine terms (each cos(2 pi k j / n) sums to zero over
    a period), so the window is computed only below that (n < 5 at most),
    not for the 10^7 points of a large file."""
    _check_window(name)
    terms = _COSINE_TERMS[name]
    if n is None:
        return terms[0]
    if n <= 0:
        raise ValueError("a window needs n >= 1 points")
    if n > len(terms) - 1 and n > 1:
        return terms[0]
    return float(window(name, n).sum() / n)


def main_lobe_width_lines(name: str, point_count: int | None = None,
                          fft_length: int | None = None) -> float:
    """The full width of the window's main lobe in lines: 2 (rect), 4
    (hann), 10 (flattop) lines of an unpadded transform, and
    fft_length / point_count times as many when both are given (padding
    with zeros makes the lines closer, not the lobe narrower)."""
    _check_window(name)
    bins = _MAIN_LOBE_BINS[name]
    if point_count is None or fft_length is None:
        return bins
    if point_count <= 0:
        raise ValueError("point_count must be positive")
    return bins * fft_length / point_count


def prepare_values(y, detrend_kind: str = "none", window_name: str = "rect",
                   overwrite_data: bool = False) -> np.ndarray:
    """The values fourier is given: detrended first, then windowed
    (overwrite_data: in y itself, when it is float64)."""
    values = detrend(y, detrend_kind, overwrite_data)
    if window_name != "rect":
        values *= window(window_name, values.size)
    else:
        _check_window(window_name)
    return values

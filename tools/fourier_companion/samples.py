"""Reading the plain sample shape, as a data logger writes it, with the
values rounded as fourier stores them; the checks of a sample file; and
writing prepared samples back in a form that fourier reads exactly.

The plain shape: a header line (anything, a byte-order mark included), then
one sample a line: a time and a value, separated by blanks and/or one
comma, with further columns after them ignored (fourier never reads past
the value). Lines may end in CR LF; blank lines hold no sample; a line of
Ctrl-Z alone ends the file, as it does for fourier. The numbers are plain
decimals ([sign] digits [. digits] [e|E [sign] digits]); inf and nan are
read so that the checks can name them.

A file outside that shape (a line of one value, an empty field, a number
form such as 1.5D3 or 1.5-3, a repeat count, text where a number should
be) is refused with a SampleError that names the file, the line and its
text: the companion does not emulate the program's general reader, which
fourier-batch --no-checks leaves to fourier itself.

What fourier stores: the time as single precision (the double-precision
value of its text rounded to single), the value as the double-precision
value of its text rounded to single, to nearest with ties to even, with a
result below the smallest normal single (1.17549435e-38) flushed to a zero
of its sign and one beyond the range an infinity of its sign.

How: the whole body is translated (commas, tabs and CRs to blanks) and read
by numpy's text reader, in pieces of a few megabytes so that a signal
handler runs between them; the rules that translation would hide (one
comma at most between the two values, none before the first, a decimal
comma) are looked for in the bytes first. Only a file that fails the fast
path is read line by line, to find the line at fault.
"""

from __future__ import annotations

import dataclasses
import io
import os
import re
import warnings

import numpy as np

# A step of the time column may depart from the file's mean step by this
# fraction of it (see check_samples).
STEP_TOLERANCE = 0.25
# fourier's spacing, from single-precision times, may depart from the
# file's by this fraction before the times count as too large.
SPACING_TOLERANCE = 1e-3

SMALLEST_NORMAL_SINGLE = np.float32(1.17549435e-38)
PIECE_BYTES = 1 << 22
SHOWN_TEXT = 60

CTRL_Z = b"\x1a"
BOM = b"\xef\xbb\xbf"


class SampleError(Exception):
    """A sample file that is outside the plain shape or fails a check.
    line is the 1-based line of the file (None: the whole file)."""

    def __init__(self, path, line, text, message, hint=""):
        super().__init__(message)
        self.path = path
        self.line = line
        self.text = text
        self.message = message
        self.hint = hint

    def reason(self):
        """The one-line reason without the file's name: the message, the
        line's text and the hint."""
        parts = [self.message]
        if self.text is not None:
            shown = self.text if len(self.text) <= SHOWN_TEXT else self.text[: SHOWN_TEXT - 3] + "..."
            parts[0] += f': "{shown}"'
        if self.hint:
            parts.append(self.hint)
        return "; ".join(parts)

    def __str__(self):
        where = f"{self.path}:{self.line}" if self.line else f"{self.path}"
        return f"{where}: {self.reason()}"


@dataclasses.dataclass
class Samples:
    path: str
    header: str
    x: np.ndarray      # float32, the times as fourier stores them
    y: np.ndarray      # float32, the values as fourier stores them
    t: np.ndarray      # float64, the times as written (for the checks)
    # The 1-based line of the file of each sample; None: line i + 2 (no
    # blank line among the samples), made on demand.
    given_lines: np.ndarray | None = None

    @property
    def lines(self):
        if self.given_lines is None:
            self.given_lines = np.arange(2, self.n + 2, dtype=np.int64)
        return self.given_lines

    @property
    def n(self):
        return int(self.y.size)

    def spacing(self):
        """d as fourier computes it: (x_last - x_first) / (n - 1) in single
        precision."""
        if self.n < 2:
            return float("nan")
        with np.errstate(all="ignore"):
            diff = np.float32(self.x[-1]) - np.float32(self.x[0])
            return float(np.float32(diff / np.float32(self.n - 1)))


def stored_single(values):
    """float64 values rounded to single precision as fourier stores them."""
    with np.errstate(over="ignore", invalid="ignore"):
        y = np.asarray(values, dtype=np.float64).astype(np.float32)
    tiny = y < SMALLEST_NORMAL_SINGLE  # |y| below it, with no array of |y|
    tiny &= y > -SMALLEST_NORMAL_SINGLE
    if tiny.any():
        y[tiny] = np.copysign(np.float32(0), y[tiny])
    return y


# --- Reading -------------------------------------------------------------

SEPARATORS = bytes.maketrans(b",\t\r", b"   ")
# Bytes that the fast path reads without looking further: digits, signs,
# the period, exponent letters, blanks, tabs, CR, comma, LF.
PLAIN_BYTES = b"0123456789+-.eE \t\r,\n"

NUMBER = rb"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
NON_FINITE = rb"[+-]?(?:[iI][nN][fF](?:[iI][nN][iI][tT][yY])?|[nN][aA][nN])"
FIELD = rb"(?:" + NUMBER + rb"|" + NON_FINITE + rb")"
PLAIN_LINE = re.compile(
    rb"[ \t]*(" + FIELD + rb")(?:[ \t]*,[ \t]*|[ \t]+)(" + FIELD + rb")(?:[ \t,].*)?", re.S)
DECIMAL_COMMA = re.compile(rb"\d,\d")
FORTRAN_NUMBER = re.compile(rb"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eEdDqQ][+-]?\d*|[+-]\d+)")


def _text(line):
    return line.decode("utf-8", "backslashreplace")


def _body_end(body):
    """The length of the body fourier reads: up to a line of Ctrl-Z alone."""
    if CTRL_Z not in body:
        return len(body)
    found = re.search(rb"(?:^|\n)\x1a\r*(?:\n|$)", body)
    return len(body) if found is None else found.start()


def read_samples(path, data=None, workers=1):
    """Reads a sample file of the plain shape (data: its bytes, when already
    read), the pieces of a large file shared by up to `workers` forked
    processes. Raises SampleError for a file outside the shape; the checks
    of check_samples are not made here."""
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
    if not data:
        raise SampleError(path, None, None, "the file is empty",
                          "a header line and then one sample a line are expected")
    cut = data.find(b"\n")
    header_bytes = data if cut < 0 else data[:cut]
    header = _text(header_bytes.rstrip(b"\r"))
    if header.startswith("\ufeff"):
        header = header[1:]
    # The body is data[start:stop], read where it stands (a large file is
    # not copied).
    start = len(data) if cut < 0 else cut + 1
    stop = len(data)
    if data.find(CTRL_Z, start) >= 0:
        stop = start + _body_end(data[start:])
    fast = _read_fast(data, start, stop, workers)
    if fast is None:
        t, lines = _read_slow(path, data[start:stop])
        times = np.ascontiguousarray(t[:, 0])
        return Samples(path, header, times.astype(np.float32), stored_single(t[:, 1]), times, lines)
    x, y, times, lines = fast
    if lines is False:
        lines = _sample_lines(data[start:stop], y.size)
    return Samples(path, header, x, y, times, lines)


def _pieces(data, start, stop):
    """(start, end) of pieces of data[start:stop] of about PIECE_BYTES,
    each of whole lines."""
    cuts = []
    while start < stop:
        end = data.find(b"\n", min(start + PIECE_BYTES, stop), stop)
        end = stop if end < 0 else end + 1
        cuts.append((start, end))
        start = end
    return cuts


NOT_WHITE = re.compile(rb"[^ \t\r\n]")


def _read_fast(data, start, stop, workers=1):
    """(x, y, t, lines) of the body data[start:stop] when every line is
    plain and holds no rule the translation would hide, None otherwise.
    lines None: sample i stands on line i + 2; False: blank lines stand
    among the samples."""
    if NOT_WHITE.search(data, start, stop) is None:
        return np.zeros(0, np.float32), np.zeros(0, np.float32), np.zeros(0), np.zeros(0, np.int64)
    from . import parallel

    cuts = _pieces(data, start, stop)
    # At most one sample a record: the records of each piece bound its rows.
    # (numpy counts the line ends seven times as fast as bytes.count)
    view = np.frombuffer(data, dtype=np.uint8)
    bounds = [int(np.count_nonzero(view[a:b] == 10)) + (0 if data[b - 1:b] == b"\n" else 1) for a, b in cuts]
    del view
    offsets = np.concatenate(([0], np.cumsum(bounds)))
    total = int(offsets[-1])
    if workers > 1 and len(cuts) > 1:
        x, y, t = (parallel.shared_array(total, dt) for dt in (np.float32, np.float32, np.float64))
    else:
        x, y, t = np.empty(total, np.float32), np.empty(total, np.float32), np.empty(total)

    def piece(i):
        a, b = cuts[i]
        found = _read_piece(data[a:b])
        if found is None:
            return None
        start = int(offsets[i])
        rows = found.shape[0]
        t[start:start + rows] = found[:, 0]
        x[start:start + rows] = found[:, 0]
        y[start:start + rows] = stored_single(found[:, 1])
        return rows

    rows = parallel.fork_map(piece, range(len(cuts)), workers)
    if any(r is None for r in rows):
        return None
    if rows == bounds:
        return x, y, t, None
    keep = np.concatenate([np.arange(offsets[i], offsets[i] + r) for i, r in enumerate(rows)])
    return x[keep], y[keep], t[keep], False


def _read_piece(piece):
    """The (n, 2) float64 times and values of a piece of whole lines, or
    None when it is not plain."""
    if b"\0" in piece:
        return None
    # Two commas with only blanks between them, or one before the first
    # field, are empty fields; CR inside a line is not a separator.
    squeezed = piece.translate(None, b" \t")
    if b",," in squeezed or b"\n," in squeezed or squeezed.startswith(b",") or b",\r" in squeezed:
        return None
    if squeezed.count(b"\r") != squeezed.count(b"\r\n") or b"\r\r" in piece:
        return None
    if (b"\t" in piece or b";" in piece) and DECIMAL_COMMA.search(piece):
        return None
    text = piece.translate(SEPARATORS)
    if re.search(rb"[^ \n]", text) is None:
        return np.zeros((0, 2))
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            found = np.loadtxt(io.BytesIO(text), dtype=np.float64, comments=None,
                               usecols=(0, 1), ndmin=2, encoding="latin-1")
    except (ValueError, IndexError):
        return None
    if piece.translate(None, PLAIN_BYTES) and not _letters_only_in_non_finite(text):
        return None
    return found


FIRST_TWO = re.compile(rb"^[ ]*(\S+)[ ]+(\S+)", re.M)
NON_FINITE_FIELD = re.compile(NON_FINITE + rb"\Z")


def _letters_only_in_non_finite(text):
    """Whether the first two fields of every line are plain numbers or the
    words inf, infinity and nan (numpy's reader takes more, such as 1_0)."""
    for m in FIRST_TWO.finditer(text):
        for field in m.groups():
            if not field.translate(None, b"0123456789+-.eE") == b"" and not NON_FINITE_FIELD.match(field):
                return False
    return True


def _sample_lines(body, n):
    """The file line of each sample when blank lines stand among them."""
    a = np.frombuffer(body, dtype=np.uint8)
    ends = np.flatnonzero(a == 10)
    starts = np.concatenate(([0], ends + 1))
    stops = np.concatenate((ends, [a.size]))
    blank = np.isin(a, np.frombuffer(b" \t\r", np.uint8), invert=True)
    count = np.add.reduceat(blank.astype(np.int64), starts[starts < a.size]) if a.size else np.zeros(0)
    nonblank = np.zeros(starts.size, dtype=bool)
    valid = starts < a.size
    nonblank[valid] = (count > 0) & (stops[valid] > starts[valid])
    return (np.flatnonzero(nonblank) + 2)[:n].astype(np.int64)


def _read_slow(path, body):
    """Line by line: the samples, or the SampleError of the first line that
    is not of the plain shape."""
    values = []
    lines = []
    for number, raw in enumerate(body.split(b"\n"), start=2):
        line = raw.rstrip(b"\r")
        if not line.strip(b" \t\r"):
            continue
        m = PLAIN_LINE.fullmatch(line)
        if m is None or b"\r" in line or b"\0" in line:
            raise SampleError(path, number, _text(line), *why_not_plain(line))
        if (b"\t" in line or b";" in line) and DECIMAL_COMMA.search(line):
            raise SampleError(path, number, _text(line), *DECIMAL_COMMA_REASON)
        values.append((float(m.group(1)), float(m.group(2))))
        lines.append(number)
    t = np.array(values, dtype=np.float64).reshape(-1, 2)
    return t, np.array(lines, dtype=np.int64)


DECIMAL_COMMA_REASON = (
    "a decimal comma (the fields are split by tabs or semicolons)",
    "fourier reads a comma as a separator, so 0,5 is two values: write decimal points "
    "(the cookbook's \"Decimal commas and tabs\")")


def why_not_plain(line):
    """(message, hint) for a line outside the plain shape."""
    if (b"\t" in line or b";" in line) and DECIMAL_COMMA.search(line):
        return DECIMAL_COMMA_REASON
    stripped = line.strip(b" \t\r")
    if stripped.startswith(b","):
        return ("an empty field before the time", "a time and a value are expected")
    head = re.match(rb"[ \t]*([^ \t,]*)[ \t]*(,?)[ \t]*([^ \t,]*)[ \t]*(,?)", line)
    first, comma, second = head.group(1), head.group(2), head.group(3)
    if comma and not second and re.match(rb"[ \t]*[^ \t,]*[ \t]*,[ \t]*,", line):
        return ("an empty field between the time and the value", "a time and a value are expected")
    if not second:
        return ("one value on the line", "a time and a value are expected on every line "
                "(fourier would take the value from the next line)")
    for field in (first, second):
        if re.fullmatch(FIELD, field):
            continue
        shown = _text(field)
        if FORTRAN_NUMBER.fullmatch(field):
            return (f"the number {shown} is not a plain decimal",
                    "write the exponent with E (1.5E-3), or run with --no-checks to leave the file to fourier")
        if b"*" in field:
            return (f"{shown} is a repeat count to fourier", "write each value out, or run with --no-checks")
        return (f"{shown} is not a number", "a time and a value, both numbers, are expected")
    return ("the line is not a time and a value", "a time and a value are expected")


def first_line_outside(path, data=None):
    """(line, text, message) of the first sample line outside the plain
    shape, or None: where a report of fourier on a file taken as it is
    most likely comes from."""
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
    cut = data.find(b"\n")
    if cut < 0:
        return None
    body = data[cut + 1:]
    body = body[: _body_end(body)]
    try:
        _read_slow(path, body)
    except SampleError as e:
        return e.line, e.text, e.message
    return None


# --- Checks --------------------------------------------------------------


def check_samples(s, step_tolerance=STEP_TOLERANCE):
    """Raises SampleError for the first check the samples fail:
    no sample (or only one), a time or value that is not finite as fourier
    stores it, times that do not increase or whose step departs from the
    mean step by more than step_tolerance of it, and times too large for
    single precision (fourier's spacing off the file's by more than
    SPACING_TOLERANCE)."""
    path = s.path
    if s.n == 0:
        raise SampleError(path, None, None, "no sample after the header line",
                          "a time and a value a line are expected after it")
    if s.n == 1:
        raise SampleError(path, int(s.lines[0]), None, "only one sample",
                          "a spectrum needs two samples at least")
    for name, values in (("time", s.x), ("value", s.y)):
        # min and max hold a NaN or an infinity when any value does.
        if np.isfinite(values.min()) and np.isfinite(values.max()):
            continue
        i = int(np.argmax(~np.isfinite(values)))
        text = _line_text(s, i)
        if text is not None and re.search(r"(?i)inf|nan", text):
            hint = "fourier would give a spectrum of NaN"
        else:
            hint = "beyond the single-precision range in which fourier stores it"
        raise SampleError(path, int(s.lines[i]), text, f"the {name} is not finite", hint)
    mean = (s.t[-1] - s.t[0]) / (s.n - 1)
    low, high = _step_range(s.t)
    if low <= 0 or high - mean > step_tolerance * mean or mean - low > step_tolerance * mean:
        steps = np.diff(s.t)
    if low <= 0:
        i = int(np.argmax(steps <= 0)) + 1
        raise SampleError(path, int(s.lines[i]), _line_text(s, i), "the time does not increase",
                          "a time column that starts again holds several recordings: give each its own file")
    if high - mean > step_tolerance * mean or mean - low > step_tolerance * mean:
        i = int(np.argmax(np.abs(steps - mean) > step_tolerance * mean)) + 1
        raise SampleError(path, int(s.lines[i]), _line_text(s, i),
                          f"the time step {steps[i - 1]:.6g} departs from the mean step {mean:.6g} "
                          f"by more than {step_tolerance:.0%}",
                          "samples missing or the clock jumped: fourier assumes equal steps")
    d = s.spacing()
    if not np.isfinite(d) or abs(d - mean) > SPACING_TOLERANCE * mean:
        raise SampleError(path, int(s.lines[0]), _line_text(s, 0),
                          f"the times are too large for single precision (fourier would take the step "
                          f"as {d:.6g}, the file's is {mean:.6g})",
                          "subtract the first time from every time (the cookbook's \"Timestamps\")")


def _step_range(t, block=1 << 16):
    """min and max of np.diff(t), block by block in one small buffer (no
    array of the steps of 10^7 samples, whose fresh pages cost more than
    the subtraction)."""
    part = np.empty(min(block, t.size - 1))
    low, high = np.inf, -np.inf
    for lo in range(0, t.size - 1, block):
        hi = min(lo + block, t.size - 1)
        steps = np.subtract(t[lo + 1:hi + 1], t[lo:hi], out=part[: hi - lo])
        low, high = min(low, steps.min()), max(high, steps.max())
    return low, high


def _line_text(s, i):
    """The text of sample i's line, read again from the file (only for a
    message)."""
    target = int(s.lines[i])
    try:
        with open(s.path, "rb") as f:
            for number, raw in enumerate(f, start=1):
                if number == target:
                    return _text(raw.rstrip(b"\r\n"))
    except OSError:
        pass
    return None


# --- Writing -------------------------------------------------------------

_DIGITS = 9
# The three digits of 0 .. 999, as text.
_THREE = np.array([[ord(c) for c in f"{k:03d}"] for k in range(1000)], dtype=np.uint8)
_TEN = 10.0 ** np.arange(-60, 61)


def _decimal_fields(v):
    """Fixed-width texts (n, 15) uint8 of float32 values: sign, 9
    significant digits, e, sign, 2 digits, and a comma. Nine digits single
    out every single-precision number, also through the double-precision
    reading that fourier makes (the decimal lies far closer to the number
    than to a point halfway to its neighbours)."""
    v64 = np.asarray(v, dtype=np.float32).astype(np.float64)
    a = np.abs(v64)
    zero = a == 0
    a[zero] = 1.0
    # The decimal exponent from the binary one, then put right.
    e = np.floor((np.frexp(a)[1] - 1) * 0.30102999566398120).astype(np.int64)
    m = np.rint(a * _TEN[60 + (_DIGITS - 1) - e])
    high = m >= 10 ** _DIGITS
    low = m < 10 ** (_DIGITS - 1)
    if high.any() or low.any():
        e = e + high - low
        m = np.rint(a * _TEN[60 + (_DIGITS - 1) - e])
    m = m.astype(np.int64)
    m[zero] = 0
    exp = e - (_DIGITS - 1)
    exp[zero] = 0
    out = np.empty((v64.size, 15), dtype=np.uint8)
    out[:, 0] = np.where(np.signbit(v64), ord("-"), ord(" "))
    out[:, 1:4] = _THREE[m // 1000000]
    out[:, 4:7] = _THREE[(m // 1000) % 1000]
    out[:, 7:10] = _THREE[m % 1000]
    out[:, 10] = ord("e")
    out[:, 11] = np.where(exp < 0, ord("-"), ord("+"))
    out[:, 12:14] = _THREE[np.abs(exp)][:, 1:]
    out[:, 14] = ord(",")
    return out


def write_samples(f, header, x, y, rows=1 << 18, workers=1, inner_times=True):
    """Writes a sample file of the plain shape to the binary file f: the
    header, then "time,value" a line, texts that fourier reads back as the
    same single-precision x and value (the values must be finite). With
    inner_times False the lines between the first and the last give their
    time as 0: fourier reads every time but uses only the first and the
    last, and the file is half as long. With workers > 1 (f a file of the
    disk) forked processes write the lines of their rows in place."""
    f.write(header.encode("utf-8", "surrogateescape") + b"\n")
    n = len(y)
    if n == 0:
        return
    width = 30 if inner_times else 17

    def lines(start, stop):
        ys = _decimal_fields(y[start:stop])
        ys[:, 14] = ord("\n")
        if inner_times:
            xs = _decimal_fields(x[start:stop])
        else:
            xs = np.empty((stop - start, 2), dtype=np.uint8)
            xs[:, 0] = ord("0")
            xs[:, 1] = ord(",")
        return np.concatenate((xs, ys), axis=1).tobytes()

    def whole(i):
        ys = _decimal_fields(y[i:i + 1])
        ys[:, 14] = ord("\n")
        return np.concatenate((_decimal_fields(x[i:i + 1]), ys), axis=1).tobytes()

    first, last = (0, n) if inner_times else (1, max(1, n - 1))
    if not inner_times:
        f.write(whole(0))
    starts = range(first, last, rows)
    if workers <= 1 or len(starts) <= 1:
        for start in starts:
            f.write(lines(start, min(start + rows, last)))
    else:
        from . import parallel

        f.flush()
        base = f.tell() - width * first

        def place(start):
            view = memoryview(lines(start, min(start + rows, last)))
            at = base + width * start
            while view:
                done = os.pwrite(f.fileno(), view, at)
                view, at = view[done:], at + done

        parallel.fork_map(place, starts, workers)
        f.seek(base + width * last)
    if not inner_times and n > 1:
        f.write(whole(n - 1))

"""Reading a result file of fourier into numpy arrays.

A result file is a header line, "Freq,Amp,Phase,FOURIER,TRANSFORM" (forward)
or "Time,Real,Imag,INVERSE,TRANSFORM" (inverse), then one line per transform
point k = 0 .. N-1. fourier writes every data line as 67 characters ended by
CR LF, with the three numbers in fixed columns:

    columns  1-15  the axis value (frequency or time), single precision
    column     17  ","
    columns 18-41  amplitude or real part, double-precision text
    column     43  ","
    columns 44-67  phase or imaginary part, double-precision text

so the file is 34 + 69 N bytes and row k starts at byte 34 + 69 k. read_result
maps the file, views it as an (N, 69) byte array and converts whole columns
at once; only the columns asked for are converted, and only the rows asked
for, so a picture of half of a 2^24-line result touches half of the numbers.
A file that is not in that exact layout (a result whose lines were re-ended
with LF only, or one written with FORT_FMT_RECL below 67, where each point
takes three records) is read the slow way: every value after the header, in
order, three to a point.

The numbers are the file's own digits converted exactly (NaN, Infinity and
-Infinity included); the forward amplitude and phase are single-precision
values printed with 15 or more digits, so they come back as those values.
"""

from __future__ import annotations

import dataclasses
import os

import numpy as np

FORWARD_HEADER = b"Freq,Amp,Phase,FOURIER,TRANSFORM"
INVERSE_HEADER = b"Time,Real,Imag,INVERSE,TRANSFORM"
HEADER_BYTES = len(FORWARD_HEADER) + 2  # with its CR LF
RECORD_BYTES = 69
# Byte ranges of the three fields in a record, and where the separators and
# the terminator stand.
FIELDS = {"x": (0, 15), "a": (17, 41), "b": (43, 67)}
SEPARATORS = (16, 42)


class ResultError(Exception):
    """A file that is not a readable result of fourier; str() is one line
    that names the file (and the line, where one is at fault)."""


@dataclasses.dataclass
class Result:
    path: str
    kind: str  # "forward" or "inverse"
    n: int  # the number of data lines, fft_length for a whole file
    x: np.ndarray | None  # frequency or time, float64 (None: not read)
    a: np.ndarray | None  # amplitude or real part
    b: np.ndarray | None  # phase or imaginary part
    first: int  # the line k of x[0], a[0], b[0]
    resolution_hz: float  # the frequency step of line k = 1 (forward)
    # The raw text of the fields read, for a table that repeats the file's
    # digits: a (rows, width) byte array per column, or None.
    text: dict[str, np.ndarray] = dataclasses.field(default_factory=dict)

    @property
    def d(self) -> float:
        """The spacing of the samples, 1 / (N x the frequency of line 1)."""
        if self.kind != "forward" or not self.resolution_hz:
            return float("nan")
        return 1.0 / (self.n * self.resolution_hz)


def _header_kind(first_line: bytes) -> str | None:
    line = first_line.rstrip(b"\r\n")
    if line == FORWARD_HEADER:
        return "forward"
    if line == INVERSE_HEADER:
        return "inverse"
    return None


def is_result_file(path: str | os.PathLike) -> bool:
    """True when the file's first line is the header of a result of fourier."""
    try:
        with open(path, "rb") as f:
            first = f.readline(HEADER_BYTES + 1)
    except OSError:
        return False
    return _header_kind(first) is not None


def _fields(rows: np.ndarray, first: int, stop: int, lo: int, hi: int) -> np.ndarray:
    """The fields of columns lo .. hi - 1 of rows first .. stop - 1 of the
    (N, 69) byte rows, as byte strings read where they stand (no copy)."""
    if stop <= first:
        return np.zeros(0, dtype=f"S{hi - lo}")
    return np.ndarray(shape=(stop - first,), dtype=f"S{hi - lo}", buffer=rows,
                      offset=first * rows.shape[1] + lo, strides=(rows.shape[1],))


def _convert(path: str, column: np.ndarray, first: int) -> np.ndarray:
    """The float64 values of a (rows, width) byte array of fixed fields, or
    of an array of the fields' byte strings."""
    if column.ndim == 1:
        fields = column
    else:
        fields = np.ascontiguousarray(column).view(f"S{column.shape[1]}").ravel()
    try:
        return fields.astype(np.float64)
    except ValueError:
        pass
    # Find the first field that is not a number, to name its line.
    for i, text in enumerate(fields):
        try:
            float(text)
        except ValueError:
            shown = text.decode("ascii", "replace").strip()
            raise ResultError(
                f"{path}:{first + i + 2}: not a number: {shown!r}") from None
    raise ResultError(f"{path}: the values cannot be read")


def read_result(path: str | os.PathLike,
                columns: str = "xab",
                lines: tuple[int, int | None] = (0, None),
                keep_text: bool = False) -> Result:
    """Reads a result file. columns says which of x, a, b to convert (the
    others stay None); lines = (first, stop) the range of lines k to convert
    (stop None: to the end). keep_text also keeps the fields' bytes.
    Raises ResultError with a one-line reason."""
    path = os.fspath(path)
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            first_line = f.readline(HEADER_BYTES + 1)
    except IsADirectoryError:
        raise ResultError(f"{path} is a folder, not a result file") from None
    except OSError as e:
        raise ResultError(f"cannot read {path}: {e.strerror}") from None
    kind = _header_kind(first_line)
    if kind is None:
        raise ResultError(
            f"{path} is not a result file of fourier (its first line is not "
            f"{FORWARD_HEADER.decode()} or {INVERSE_HEADER.decode()})")
    body = size - HEADER_BYTES
    if (first_line.endswith(b"\r\n") and body > 0
            and body % RECORD_BYTES == 0):
        rows = np.memmap(path, dtype=np.uint8, mode="r", offset=HEADER_BYTES,
                         shape=(body // RECORD_BYTES, RECORD_BYTES))
        # The rows to convert, and line 1 (the frequency step), must be in
        # the layout; rows not read are not looked at.
        first, stop = _line_range(rows.shape[0], lines)
        if _fixed_layout(rows[first:stop]) and _fixed_layout(rows[1:2]):
            return _from_rows(path, kind, rows, columns, lines, keep_text)
    return _from_text(path, kind, columns, lines, keep_text)


def _fixed_layout(rows: np.ndarray) -> bool:
    """True when every row has its separators and CR LF where fourier puts
    them (columns are strided reads of the map, not copies of the file).
    No rows: true."""
    return bool((rows[:, SEPARATORS[0]] == ord(",")).all()
                and (rows[:, SEPARATORS[1]] == ord(",")).all()
                and (rows[:, 67] == ord("\r")).all()
                and (rows[:, 68] == ord("\n")).all())


def _line_range(n: int, lines: tuple[int, int | None]) -> tuple[int, int]:
    first, stop = lines
    stop = n if stop is None else min(stop, n)
    first = max(0, min(first, stop))
    return first, stop


def _resolution(path: str, kind: str, x1_text: bytes | None) -> float:
    if kind != "forward" or x1_text is None:
        return float("nan")
    try:
        return float(x1_text)
    except ValueError:
        raise ResultError(f"{path}:3: not a number: {x1_text.strip()!r}") from None


def _from_rows(path, kind, rows, columns, lines, keep_text) -> Result:
    n = rows.shape[0]
    first, stop = _line_range(n, lines)
    part = rows[first:stop]
    values: dict[str, np.ndarray | None] = {"x": None, "a": None, "b": None}
    text = {}
    for name in "xab":
        if name not in columns:
            continue
        lo, hi = FIELDS[name]
        if rows.flags.c_contiguous:
            values[name] = _convert(path, _fields(rows, first, stop, lo, hi), first)
        else:
            values[name] = _convert(path, part[:, lo:hi], first)
        if keep_text:
            text[name] = np.asarray(part[:, lo:hi])
    x1 = bytes(rows[1, 0:15]) if n > 1 else None
    return Result(path, kind, n, values["x"], values["a"], values["b"], first,
                  _resolution(path, kind, x1), text)


def _from_text(path, kind, columns, lines, keep_text) -> Result:
    with open(path, "rb") as f:
        f.readline()
        data = f.read()
    # Every value in order: the records may be wrapped or re-ended, but the
    # values of point k are always the three after those of point k - 1.
    tokens = data.replace(b",", b" ").split()
    if not tokens:
        raise ResultError(f"{path} holds no data lines")
    if len(tokens) % 3:
        raise ResultError(
            f"{path}: {len(tokens)} values after the header, not three per line")
    n = len(tokens) // 3
    table = np.array(tokens, dtype=f"S{max(len(t) for t in tokens)}").reshape(n, 3)
    first, stop = _line_range(n, lines)
    values: dict[str, np.ndarray | None] = {"x": None, "a": None, "b": None}
    text = {}
    for i, name in enumerate("xab"):
        if name not in columns:
            continue
        column = table[first:stop, i]
        try:
            values[name] = column.astype(np.float64)
        except ValueError:
            for k, t in enumerate(column):
                try:
                    float(t)
                except ValueError:
                    raise ResultError(
                        f"{path}: point {first + k}: not a number: "
                        f"{t.decode('ascii', 'replace')!r}") from None
        if keep_text:
            width = table.dtype.itemsize
            text[name] = column.view(np.uint8).reshape(-1, width)
    x1 = table[1, 0] if n > 1 else None
    return Result(path, kind, n, values["x"], values["a"], values["b"], first,
                  _resolution(path, kind, x1), text)

"""The summary of a batch: one CSV line per file, in the batch's order.

A pandas user reads it with read_csv and no options: a header of plain
names, one type per column (a number column holds numbers or is empty),
empty for "none". The columns, in this order:

    file             the input as it was given (or found below a folder)
    outcome          succeeded, kept, remade, failed or "left out"
    report           fourier's error number, empty when none
    message          the one-line reason of a failed or left-out file
    line             the line of the input the failure points at, or empty
    result           the result file (empty when none was made or kept)
    direction        forward or inverse
    point_count, fft_length
    detrend, window  the preparation used
    sample_rate_hz, duration_s, resolution_hz
    mean, rms        of the values as fourier stores them, before preparing
    peak1_hz, peak1_amplitude, ... peakK_hz, peakK_amplitude
                     the K largest peaks, amplitudes as tone amplitudes
                     corrected for the window's coherent gain

The file is written under a hidden name beside its final one, synced and
renamed: a reader sees the old summary or the whole new one.
"""

import csv
import io
import os

from . import files

OUTCOMES = ("succeeded", "kept", "remade", "failed", "left out")

SUMMARY_COLUMNS = (
    "file", "outcome", "report", "message", "line", "result", "direction",
    "point_count", "fft_length", "detrend", "window",
    "sample_rate_hz", "duration_s", "resolution_hz", "mean", "rms",
)

# The first line of every summary starts so; a file that starts so is a
# summary of fourier-batch, never one of its inputs.
SIGNATURE = ",".join(SUMMARY_COLUMNS[:6])


class SummaryError(Exception):
    """A summary that cannot be read or joined; str() is one line."""


def peak_columns(k):
    columns = []
    for i in range(1, k + 1):
        columns += [f"peak{i}_hz", f"peak{i}_amplitude"]
    return columns


def columns_for(k):
    return list(SUMMARY_COLUMNS) + peak_columns(k)


def is_summary_text(first_line):
    """Whether a first line (bytes or str, its line end included or not) is
    the header of a summary."""
    if isinstance(first_line, bytes):
        first_line = first_line.decode("utf-8", "replace")
    return first_line.lstrip("\ufeff").startswith(SIGNATURE)


def cell(value):
    """The text of one cell: empty for None, numbers in a short form that
    reads back as the same number to the digits that mean anything."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if value != value:
            return ""
        return format(value, ".9g")
    return str(value)


def peak_count(rows):
    k = 0
    for row in rows:
        while f"peak{k + 1}_hz" in row:
            k += 1
    return k


def write_summary(path, rows, peaks=None):
    """Writes the rows (dicts keyed by column name; a missing key is an
    empty cell) to path, with peaks K pairs of peak columns (default: as
    many as the rows have)."""
    k = peak_count(rows) if peaks is None else peaks
    columns = columns_for(k)

    def write(f):
        text = io.TextIOWrapper(f, encoding="utf-8", errors="surrogateescape", newline="", write_through=True)
        out = csv.writer(text, lineterminator="\n")
        out.writerow(columns)
        for row in rows:
            out.writerow([cell(row.get(c)) for c in columns])
        text.detach()

    files.replace(path, write)


def read_summary(path):
    """The rows of a summary as dicts of texts (an empty cell is "")."""
    try:
        with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
            reader = csv.reader(f)
            header = next(reader, None)
            if header is None or not is_summary_text(",".join(header)):
                raise SummaryError(f"{path}: not a summary of fourier-batch (its first line is not the summary's header)")
            header[0] = header[0].lstrip("\ufeff")
            rows = []
            for number, values in enumerate(reader, start=2):
                if len(values) != len(header):
                    raise SummaryError(f"{path}:{number}: {len(values)} cells, the header has {len(header)}")
                rows.append(dict(zip(header, values)))
            return rows
    except OSError as e:
        raise SummaryError(f"{path}: cannot be read: {e.strerror or e}") from None


def join_summaries(paths):
    """The rows of several summaries (the shards of one batch) as one
    summary in the order of the files, the byte order of their names, as
    one batch over the whole list orders them: the same rows in the same
    order as the summary of that batch. A file named in two summaries is
    refused (SummaryError naming it and both summaries): the summaries are
    of shards that overlap (another N, another list) or one was given
    twice, and which line is the true one cannot be told from them."""
    rows = []
    seen = {}
    for path in paths:
        for row in read_summary(path):
            name = row["file"]
            if name in seen:
                raise SummaryError(f"{name} is in both {seen[name]} and {path}: the summaries overlap "
                                   "(shards of another N or another list, or one summary given twice); "
                                   "join the summaries of one run")
            seen[name] = path
            rows.append(row)
    rows.sort(key=lambda r: os.fsencode(r["file"]))
    return rows

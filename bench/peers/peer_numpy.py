#!/usr/bin/env python3
"""Benchmark peer: the short numpy script a user would write.

    peer_numpy.py SAMPLES RESULT

Reads the "x,value" lines after one header line, transforms all samples
forward, and writes "Freq,Amp,Phase" and one line per point k:
k / (n d), |X_k| d, angle(X_k), with CR LF line ends and the text forms of
the other peers (%.9g, %.17g, %.17g).
"""
import sys

import numpy as np


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: peer_numpy.py SAMPLES RESULT\n")
        return 2
    data = np.loadtxt(argv[1], delimiter=",", skiprows=1, ndmin=2)
    x, v = data[:, 0], data[:, 1]
    n = len(v)
    if n < 2:
        sys.stderr.write("peer_numpy.py: fewer than two samples: %s\n" % argv[1])
        return 1
    d = (x[-1] - x[0]) / (n - 1)
    spectrum = np.fft.fft(v)
    table = np.column_stack((np.arange(n) / (n * d), np.abs(spectrum) * d, np.angle(spectrum)))
    np.savetxt(argv[2], table, fmt=("%.9g", "%.17g", "%.17g"), delimiter=",",
               newline="\r\n", header="Freq,Amp,Phase", comments="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""The companions of fourier: fourier-batch and fourier-plot.

One package that both tools (and the report page) use, so that a rule is
written once:

    samples   reading the plain sample shape a data logger writes, with the
              values rounded as fourier stores them, and the checks
    prepare   detrending and windows applied to the samples
    peaks     the peak rule and the tone scale
    results   reading a result file of fourier
    style     the one style every picture goes through
    manifest  what made each result of an output folder
    summary   the summary table of a batch (CSV)
    report    the HTML report of a batch

Python 3 with numpy (and matplotlib for the pictures); the tools start with
the interpreter that has them (launch.py says how).
"""

"""What every benchmark prints beside its figures: the machine's load, and
ratios taken from paired runs (each run of a program against the run of its
reference right beside it), as their median and spread."""
import os
import statistics


def load_line():
    one, five, fifteen = os.getloadavg()
    return 'load average %.2f %.2f %.2f on %d CPUs' % (one, five, fifteen, os.cpu_count() or 0)


def ratios(values, references):
    """The ratio of each run to its paired reference run."""
    return [v / r for v, r in zip(values, references) if v is not None and r]


def summary(rs):
    """'1.03 (0.97-1.10)': the median of paired ratios and their range."""
    if not rs:
        return '-'
    return '%.2f (%.2f-%.2f)' % (statistics.median(rs), min(rs), max(rs))

#!/usr/bin/env python3
"""Reference rows of the motion detector's low-pass table, and filter outputs.

Row i is the third-order Butterworth low-pass filter with a 0.5 Hz cut-off at the sample
rate 5 * (i + 1) Hz, designed by scipy.signal.butter (bilinear transform with pre-warped
cut-off), each coefficient rounded to 6 decimal places. For a few rates the script also
runs scipy.signal.lfilter (transposed direct form II, like the engine's step) in 32-bit
floats with the rounded coefficients over a fixed input.

Writes tests/location/fixtures/lowpass_oracle.json (or the file given as the argument).
Needs numpy and scipy.
"""
import numpy as np
from scipy import signal

from oracle_io import write_fixture

ORDER = 3
CUTOFF_HZ = 0.5
RATES = [5 * (i + 1) for i in range(59)]


def rounded(v):
    # Plain floats with 6 decimals; -0.0 becomes 0.0 so the text stays plain.
    return [float(round(x, 6)) + 0.0 for x in v]


def main():
    rows = []
    for rate in RATES:
        b, a = signal.butter(ORDER, CUTOFF_HZ, btype="low", fs=rate)
        rows.append({"rate": rate, "b": rounded(b), "a": rounded(a)})

    # An input like the motion energy: a step up, a ramp and a drop, in single precision.
    u = np.concatenate([np.zeros(5), np.full(40, 1.0), np.linspace(1.0, 3.0, 30),
                        np.full(25, 0.25)]).astype(np.float32)
    runs = []
    for rate in [5, 12, 100, 1000]:
        index = 0 if rate <= 5 else (len(RATES) - 1 if rate >= 300 else rate // 5 - 1)
        b = np.array(rows[index]["b"], dtype=np.float32)
        a = np.array(rows[index]["a"], dtype=np.float32)
        y = signal.lfilter(b, a, u)
        runs.append({"rate": rate, "input": [float(x) for x in u],
                     "output": [float(x) for x in y.astype(np.float32)]})

    write_fixture("lowpass_oracle.json",
                  {"order": ORDER, "cutoff_hz": CUTOFF_HZ, "rows": rows, "runs": runs})


if __name__ == "__main__":
    main()

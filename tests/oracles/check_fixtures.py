#!/usr/bin/env python3
"""Reruns the engine's numeric oracles and compares their outputs with the committed fixtures.

Each oracle writes to a temporary file whose numbers must agree with the committed fixture to
the oracle's tolerance, relative and absolute. numpy computes through OpenBLAS, whose kernel is
chosen at run time for the processor and rounds differently (fused multiply-add, blocking), so a
fixture written on one machine differs from a rerun on another in the last bits, magnified by how
the oracle's computation amplifies rounding. Each tolerance is fitted to that amplification,
measured over the Prescott, Haswell, SkylakeX and AVX-512 kernels, with a wide margin, and stays
far below what a change of an oracle's formulas moves its numbers (1e-4 or more):
- a plain evaluation (low-pass table, grid fix, dead-reckoning step): 1e-10 relative;
- the Kalman filter over 300 steps (plain covariance update): 1e-9 relative; entries that are 0
  in exact arithmetic come out as about 1e-27, hence 1e-20 absolute;
- the sensor step (Kalman filter and gravity average): 1e-9 relative; gravity components that are
  0 in exact arithmetic come out as about 1e-14 next to 9.8, hence 1e-12 absolute;
- the track transform: its cross sums subtract running means of image coordinates thousands of
  units large, magnifying a last-bit difference about 1e8 times (8e-8 relative measured): 1e-6;
- the map coordinates, in plain Python (the C library's functions, no BLAS): 1e-12 relative;
- the number texts, in plain Python: compared exactly.
Every oracle runs: an oracle script that is not listed here fails the check, and so does a module
that an oracle needs and that is not installed (scripts/setup installs numpy and SciPy; see there
for where SciPy comes from).
"""
import importlib.util
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "location", "fixtures")

# (script, fixture, modules, relative tolerance, absolute tolerance)
ORACLES = [
    ("lowpass_oracle.py", "lowpass_oracle.json", ["numpy", "scipy"], 1e-10, 1e-300),
    ("kalman_oracle.py", "kalman_oracle.json", ["numpy"], 1e-9, 1e-20),
    ("grid_fix_oracle.py", "grid_fix_oracle.json", ["numpy"], 1e-10, 1e-300),
    ("transform_oracle.py", "transform_oracle.json", ["numpy"], 1e-6, 1e-12),
    ("sensor_step_oracle.py", "sensor_step_oracle.json", ["numpy"], 1e-9, 1e-12),
    ("dead_reckon_oracle.py", "dead_reckon_oracle.json", ["numpy"], 1e-10, 1e-300),
    ("coords_oracle.py", "coords_oracle.json", [], 1e-12, 1e-300),
    ("float_text_oracle.py", "float_text_oracle.json", [], 0.0, 0.0),
]


def same(a, b, path, rel, abs_):
    if isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            return f"{path}: keys differ"
        for k in a:
            err = same(a[k], b[k], f"{path}.{k}", rel, abs_)
            if err:
                return err
        return None
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{path}: length {len(a)} != {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            err = same(x, y, f"{path}[{i}]", rel, abs_)
            if err:
                return err
        return None
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        if math.isclose(a, b, rel_tol=rel, abs_tol=abs_):
            return None
        return f"{path}: {a!r} != {b!r}"
    return None if a == b else f"{path}: {a!r} != {b!r}"


def main():
    failed = False
    listed = {script for script, *_ in ORACLES}
    for script in sorted(f for f in os.listdir(HERE) if f.endswith("_oracle.py")):
        if script not in listed:
            failed = True
            print(f"{script}: not listed in check_fixtures.py, so never rerun")
    for script, fixture, modules, rel, abs_ in ORACLES:
        missing = [m for m in modules if importlib.util.find_spec(m) is None]
        if missing:
            failed = True
            print(f"{script}: cannot run, missing {', '.join(missing)} (scripts/setup installs them)")
            continue
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, fixture)
            subprocess.run([sys.executable, os.path.join(HERE, script), out], check=True)
            with open(out) as f:
                fresh = json.load(f)
        with open(os.path.join(FIXTURES, fixture)) as f:
            committed = json.load(f)
        err = same(fresh, committed, fixture, rel, abs_)
        if err:
            failed = True
            print(f"{script}: fixture is stale: {err}")
        else:
            print(f"{script}: fixture matches")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

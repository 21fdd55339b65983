#!/usr/bin/env python3
"""Reruns the engine's numeric oracles and compares their outputs with the committed fixtures.

Each oracle writes to a temporary file; numbers must agree to 1e-12 relative (different numpy
or scipy builds may differ in the last bits). An oracle whose modules are not installed is left
out; when none can run the check exits with 77, which CTest reports as skipped.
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

ORACLES = [
    ("lowpass_oracle.py", "lowpass_oracle.json", ["numpy", "scipy"]),
    ("kalman_oracle.py", "kalman_oracle.json", ["numpy"]),
    ("grid_fix_oracle.py", "grid_fix_oracle.json", ["numpy"]),
    ("transform_oracle.py", "transform_oracle.json", ["numpy"]),
    ("sensor_step_oracle.py", "sensor_step_oracle.json", ["numpy"]),
    ("dead_reckon_oracle.py", "dead_reckon_oracle.json", ["numpy"]),
]


def same(a, b, path):
    if isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            return f"{path}: keys differ"
        for k in a:
            err = same(a[k], b[k], f"{path}.{k}")
            if err:
                return err
        return None
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{path}: length {len(a)} != {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            err = same(x, y, f"{path}[{i}]")
            if err:
                return err
        return None
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        if math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-300):
            return None
        return f"{path}: {a!r} != {b!r}"
    return None if a == b else f"{path}: {a!r} != {b!r}"


def main():
    ran = 0
    failed = False
    for script, fixture, modules in ORACLES:
        missing = [m for m in modules if importlib.util.find_spec(m) is None]
        if missing:
            print(f"{script}: skipped, missing {', '.join(missing)}")
            continue
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, fixture)
            subprocess.run([sys.executable, os.path.join(HERE, script), out], check=True)
            with open(out) as f:
                fresh = json.load(f)
        with open(os.path.join(FIXTURES, fixture)) as f:
            committed = json.load(f)
        err = same(fresh, committed, fixture)
        ran += 1
        if err:
            failed = True
            print(f"{script}: fixture is stale: {err}")
        else:
            print(f"{script}: fixture matches")
    if failed:
        return 1
    return 0 if ran else 77


if __name__ == "__main__":
    sys.exit(main())

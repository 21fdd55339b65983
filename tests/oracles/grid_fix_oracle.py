#!/usr/bin/env python3
"""Independent vectorised numpy evaluation of the engine's RSSI grid fix.

For sorted beams (mean RSSI, sample count, position, power, omni or directional with an antenna
direction), every cell of the 31 x 31 grid of 1 m cells around the first beam of the current map
gets the log-likelihood
    L = sum over the map's beams of log N(rssi; expected, 6 / sqrt(count))
with expected = Ple * log10(r) + Intercept + power (+ antenna gain for directional beams), the
phone 1 m above the floor, and L = -inf where the phone would sit on a beam. Values below
-max_double (or not a number) are stored as -max_double, the maximum is subtracted, and the fix
is the exp-weighted mean of the cell positions.

The antenna gain table is the engine's documented synthetic pattern (rows 0, 35, 36 constant at
-6.0, -7.0, -7.92 dB; rows 1-34 a single lobe -9.9 + 17.32 ((1 + cos psi) / 2)^2 dB aimed at
polar 55 deg, azimuth 0), built here from that description.

Writes tests/location/fixtures/grid_fix_oracle.json (or the file given as the argument).
Needs numpy.
"""
import numpy as np

from oracle_io import write_fixture

R = 57.29577951308232
MAX = np.finfo(np.float64).max


def antenna_table():
    rows = np.arange(37)
    cols = np.arange(72)
    theta = np.radians(180.0 - 5.0 * rows)[:, None]
    phi = np.radians(5.0 * cols - 90.0)[None, :]
    b = np.radians(55.0)
    cos_psi = np.cos(theta) * np.cos(b) + np.sin(theta) * np.sin(b) * np.cos(phi)
    t = -9.9 + 17.32 * ((1 + cos_psi) / 2) ** 2
    t[0, :] = -6.0
    t[35, :] = -7.0
    t[36, :] = -7.92
    return t


TABLE = antenna_table()


def gain(azimuth, polar):
    row = np.clip(np.trunc((2.5 + 180.0 - polar * R) / 5.0), 0, 35).astype(int)
    a = np.fmod(azimuth * R, 360.0)
    col = np.mod(np.trunc((2.5 + 450.0 + a) / 5.0), 72).astype(int)
    return TABLE[row, col]


def evaluate(beams, ple, intercept, map_id):
    on_map = [b for b in beams if b["map"] == map_id]
    cx = cy = 0.0
    if on_map:
        cx = np.floor(on_map[0]["x"]) + 0.5
        cy = np.floor(on_map[0]["y"]) + 0.5
    i = np.arange(31)
    # Cell index K = 31 J + I: rows of the array are J (y), columns I (x).
    xs = (cx - 15 + i)[None, :] * np.ones((31, 1))
    ys = (cy - 15 + i)[:, None] * np.ones((1, 31))
    L = np.zeros((31, 31))
    with np.errstate(divide="ignore", invalid="ignore"):
        for b in on_map:
            dx, dy, dz = xs - b["x"], ys - b["y"], 1.0 - b["z"]
            r2 = dx * dx + dy * dy + dz * dz
            expected = ple * 0.5 * np.log10(r2) + intercept + b["power"]
            if b["directional"]:
                h = np.sqrt(np.maximum(r2 - dz * dz, 0.0))
                expected = expected + gain(np.arctan2(dx, -dy) - b["direction"] / R,
                                           np.arctan2(h, dz))
            sigma = 6.0 / np.sqrt(b["count"])
            ll = -0.5 * ((b["rssi"] - expected) / sigma) ** 2 - np.log(sigma * np.sqrt(2 * np.pi))
            L = L + np.where(r2 > 0, ll, -np.inf)
    data = L.ravel()
    data = np.where(np.isnan(data) | (data < -MAX), -MAX, data)
    data = data - data.max()
    w = np.exp(data)
    fx = float((w * xs.ravel()).sum() / w.sum())
    fy = float((w * ys.ravel()).sum() / w.sum())
    return data, (cx - 15, cy - 15), (fx, fy)


def beam(x, y, z, rssi, count, power=0.0, directional=False, direction=0.0, map_id="floor-1"):
    return {"x": x, "y": y, "z": z, "rssi": rssi, "count": count, "power": power,
            "directional": directional, "direction": direction, "map": map_id}


def scenarios():
    mixed = [
        beam(12.37, 7.81, 3.0, -58.25, 12, directional=True, direction=67.5),
        beam(4.12, 15.63, 2.7, -66.5, 9, power=2.0),
        beam(21.9, 3.27, 3.1, -71.0, 4, directional=True, direction=337.5),
        beam(40.0, 40.0, 3.0, -72.0, 20, map_id="floor-2"),
        beam(17.45, 21.09, 2.9, -74.75, 8, power=-3.0),
        beam(2.3, 2.6, 3.0, -80.0, 3, directional=True, direction=202.5),
        beam(9.9, 12.2, 0.5, -83.2, 1),
    ]
    # A beam exactly on a cell point, 1 m up: that cell is -inf.
    on_cell = [beam(5.5, 6.5, 1.0, -50.0, 6), beam(10.2, 3.7, 2.5, -70.0, 6)]
    out = []
    for name, beams, ple, intercept, map_id in [
        ("mixed, default path loss", mixed, -28.0, -50.0, "floor-1"),
        ("mixed, cloud path loss", mixed, -21.5, -44.0, "floor-1"),
        ("beam on a cell point", on_cell, -28.0, -50.0, "floor-1"),
        ("no beam of the current map", mixed, -28.0, -50.0, "floor-9"),
    ]:
        data, corner, fix = evaluate(beams, ple, intercept, map_id)
        out.append({"name": name, "beams": beams, "ple": ple, "intercept": intercept,
                    "map": map_id, "corner": list(corner), "data": data.tolist(),
                    "fix": list(fix)})
    return out


def main():
    write_fixture("grid_fix_oracle.json", {
        "antenna": TABLE.tolist(),
        "scenarios": scenarios(),
    })


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Independent numpy evaluation of the dead-reckoning step over a scripted sequence of requests.

Per request: the grid fix of the heard beacons (grid_fix_oracle, with the path loss of the newest
stored response, or -28 and -50 without one); the newest stored cloud response
gives the cloud poses (its history entry's PF and LE, stamped with its storing time) and is a
usable fix when it is fresh (stored within SECONDS_EXPIRE_EPRESPONSE), its latency is below that,
it is on the state's map, and its position lies more than 0.5 m from both axes; the RSSI pose is
the grid fix, or its mean with the cloud's raw estimate with a usable fix. The sensor step runs the
iOS filter on a request without samples (sensor_step_oracle): the track stays, the transformed
pose and the alignment follow the RSSI pose. The engine position is pulled toward the cloud fix
(w = 1 after JUMP_HYST jumps farther than PF_JUMP_DIST in a row, or with a single stored response,
else 1/(1 + T_PF)) or toward the grid fix (w = 1/(1 + 2 T_PF)), not at all toward a target within
1 m of an axis; then drawn toward its snapped point by 1/(T_SNAP + 1). The answer names six
estimates: PF, LE, DEVICE_1SEC, SENSORS, SVD2 (speed per second of the request gap) and
SVD2_SNAPPED.

Writes tests/location/fixtures/dead_reckon_oracle.json (or the file given as the argument).
Needs numpy.
"""
import math

import numpy as np

from grid_fix_oracle import evaluate
from oracle_io import write_fixture
from sensor_step_oracle import Track, aligned, transformed
from transform_oracle import snap_domain

R = 57.29577951308232
PPM = 10.0

CONFIG = {"PF_JUMP_DIST": 7.0, "JUMP_HYST": 2, "SECONDS_EXPIRE_EPRESPONSE": 1.5,
          "FLAG_RAW_TO_SNAP": True, "TIMESCALE_TOWARD_SNAP": 7.0, "SPEED": 1.1,
          "MAX_SNAP_DISTANCE": 3.0, "NsnapAngles": 2, "TIMESCALE_TOWARD_PF": 4.0,
          "MapTransitionHold": 6.0}
GRAPH = {"north": 0.2,
         "nodes": {"w": (1.0, 5.0), "e": (30.0, 5.0), "c": (15.0, 5.0), "n": (15.0, 22.0)},
         "edges": [("w", "c"), ("c", "e"), ("c", "n")]}
DEVICES = [  # minor, x, y (metres), height, power
    (1, 3.0, 3.0, 2.8, 0.0), (2, 12.0, 7.0, 3.0, 2.0), (3, 20.0, 3.5, 2.9, -1.0),
    (4, 27.0, 8.0, 3.1, 0.0), (5, 15.5, 16.0, 3.0, 1.0)]
TRANSFORM = {"Present": True, "Tx": 1.0, "Ty": 2.0, "Rc": 0.95, "Rs": 0.1, "SigSpeed": 0.5,
             "SigHead": 0.3}


def wc(a, b, w):
    return {"X": (1 - w) * a["X"] + w * b["X"], "Y": (1 - w) * a["Y"] + w * b["Y"],
            "Z": (1 - w) * a["Z"] + w * b["Z"]}


def to360(a):
    return math.fmod(math.fmod(a, 360.0) + 360.0, 360.0)


def fin(v):
    return v if math.isfinite(v) else 0.0


def snap(pose):
    c, x, y, h = snap_domain(GRAPH["north"], GRAPH["nodes"], GRAPH["edges"], pose,
                             CONFIG["MAX_SNAP_DISTANCE"], CONFIG["NsnapAngles"], True)
    return {"X": x, "Y": y, "Heading": h}


def script():
    """Requests one second apart along the corridor, with the cloud's answers stored before them:
    none at first, one near, two far jumps, a slow one, one on another map, a stale one, and one
    within half a metre of an axis, under a key no request had."""
    rng = np.random.default_rng(1108)
    t0 = 1520139967.0
    requests = []
    for i in range(10):
        px, py = 4.0 + 2.5 * i, 5.3 + 0.2 * math.sin(i)
        beacons = []
        for minor, x, y, z, power in DEVICES:
            r = math.sqrt((px - x) ** 2 + (py - y) ** 2 + (1 - z) ** 2)
            rssi = int(round(-28.0 * math.log10(r) - 50.0 + power + rng.normal(0, 2)))
            beacons.append({"minor": minor, "rssi": rssi})
        responses = []
        stamp = t0 + i - 0.3
        if i == 3:
            responses = [{"Key": 2, "MapName": "m1", "X": px + 0.4, "Y": py - 0.3, "Latency": 0.3}]
        elif i in (4, 5):
            responses = [{"Key": i - 1, "MapName": "m1", "X": px + 9.0, "Y": py + 6.0,
                          "Latency": 0.2}]
        elif i == 6:
            responses = [{"Key": 5, "MapName": "m1", "X": px, "Y": py, "Latency": 2.0}]
        elif i == 7:
            responses = [{"Key": 6, "MapName": "m2", "X": px, "Y": py, "Latency": 0.1}]
        elif i == 8:
            responses = [{"Key": 7, "MapName": "m1", "X": px, "Y": py, "Latency": 0.1}]
            stamp = t0 + i - 2.0
        elif i == 9:
            responses = [{"Key": 99, "MapName": "m1", "X": 0.3, "Y": py, "Latency": 0.1}]
        for r in responses:
            r["Timestamp"] = stamp
            r["Ple"] = -26.0 - 0.25 * i
            r["Intercept"] = -48.0 + 0.5 * i
            r["Angle"] = 30 * i
            r["Raw"] = [r["X"] - 0.6, r["Y"] + 0.5, 1.0]
        gap = 1.0 if i != 6 else 1.5
        requests.append({"key": i + 10, "date": None, "now": t0 + i + 0.05, "gap": gap,
                         "beacons": beacons, "responses": responses})
    t = t0
    for r in requests:
        t += r.pop("gap")
        r["date"] = int(round(t * 1000)) * 1_000_000  # milliseconds, as request dates carry
    return requests


def run(requests):
    state = {"X": 0.0, "Y": 0.0, "Angle": 0.0, "Inertial": [3.0, 4.0], "North": GRAPH["north"],
             "MotionState": [], "NObs": 0, "SVD2Speed": 0.0,
             "Align": {"N": 0, "MeanFrom": [0.0, 0.0], "MeanTo": [0.0, 0.0], "H": [],
                       "Hmag": 0.0}}
    history = {}
    responses = []
    jumps = []
    outputs = []
    for req in requests:
        key = req["key"]
        for r in req["responses"]:  # stored as the store files them
            responses.insert(0, r)
            e = history.setdefault(r["Key"], {})
            e["PF"] = {"X": float(np.float32(r["X"])), "Y": float(np.float32(r["Y"])), "Z": 1.0,
                       "Heading": float(r["Angle"]), "MapId": r["MapName"]}
            e["LE"] = {"X": r["Raw"][0], "Y": r["Raw"][1], "Z": r["Raw"][2],
                       "MapId": r["MapName"]}
        e = history.setdefault(key, {})
        e["Date"] = req["date"]
        prev = history.get(key - 1)
        dt_ns = req["date"] - prev["Date"] if prev and "Date" in prev else 1_000_000_000
        dt = dt_ns * 1e-9
        beams = [{"x": x, "y": y, "z": z, "rssi": float(b["rssi"]), "count": 1, "power": p,
                  "directional": False, "direction": 0.0, "map": "m1"}
                 for b, (minor, x, y, z, p) in zip(req["beacons"], DEVICES)]
        beams.sort(key=lambda b: -b["rssi"])  # stable: equal means keep the request's order
        ple, intercept = (responses[0]["Ple"], responses[0]["Intercept"]) if responses \
            else (-28.0, -50.0)
        _, _, (lx, ly) = evaluate(beams, ple, intercept, "m1")
        le = {"X": lx, "Y": ly, "Z": 1.0}
        zero = {"X": 0.0, "Y": 0.0, "Z": 0.0, "Heading": 0.0}
        b_raw, b_le = dict(zero), dict(zero)
        newest = responses[0] if responses else None
        if newest and "PF" in history.get(newest["Key"], {}):
            b_raw = dict(history[newest["Key"]]["PF"])
            b_le = dict(history[newest["Key"]]["LE"])
        now = req["now"]
        exp = CONFIG["SECONDS_EXPIRE_EPRESPONSE"]
        usable = bool(newest) and newest["Timestamp"] + exp > now and exp > newest["Latency"] \
            and now > CONFIG["MapTransitionHold"] and newest["MapName"] == "m1"
        snapped_backend = b_raw if usable else zero
        backend_fix = usable and abs(snapped_backend["X"]) > 0.5 and abs(snapped_backend["Y"]) > 0.5
        rssi = wc(le, b_le, 0.5) if backend_fix else le

        # The iOS filter over no samples.
        track = Track(state, 0.0)
        out = {}
        out["Inertial"] = {"X": track.x, "Y": track.y, "Heading": math.atan2(1.0, -0.0)}
        sreq = {"Transform": TRANSFORM, "RSSI": [rssi["X"], rssi["Y"]], "backendFix": backend_fix,
                "BackendSnapped": [snapped_backend["X"], snapped_backend["Y"]]}
        transformed(out, track, state, sreq, 0.0)
        aligned(out, track, state, sreq, [])
        state["SVD2Speed"] = out["SVD2"]["Speed"]

        if backend_fix:
            fx, fy = snapped_backend["X"], snapped_backend["Y"]
            jumps.append(math.hypot(fx - state["X"], fy - state["Y"]) > CONFIG["PF_JUMP_DIST"])
        else:
            fx, fy = le["X"], le["Y"]
            jumps.append(False)
        jumps = jumps[-CONFIG["JUMP_HYST"]:]
        tpf = CONFIG["TIMESCALE_TOWARD_PF"]
        w = 0.0
        if abs(fx) > 1 and abs(fy) > 1:
            if not backend_fix:
                w = 1 / (1 + 2 * tpf)
            elif abs(state["X"]) > 0.5 and abs(state["Y"]) > 0.5:
                w = 1.0 if all(jumps) or len(responses) == 1 else 1 / (1 + tpf)
            else:
                w = 1.0
        x = w * fx + (1 - w) * state["X"]
        y = w * fy + (1 - w) * state["Y"]
        raw = {"X": fin(x), "Y": fin(y), "Heading": fin(to360(state["Angle"] * R))}
        sn = snap(raw)
        k = 1 / (CONFIG["TIMESCALE_TOWARD_SNAP"] + 1)
        state["X"] = k * sn["X"] + (1 - k) * raw["X"]
        state["Y"] = k * sn["Y"] + (1 - k) * raw["Y"]
        state["Angle"] = raw["Heading"] / R

        svd2 = dict(out["SVD2"])
        if dt_ns > 0:
            svd2["Speed"] /= dt
        svd2_snapped = snap(svd2)
        outputs.append({
            "key": key, "dt": dt, "LE": [le["X"], le["Y"]], "usable": usable,
            "backendFix": backend_fix, "w": w, "jumps": list(jumps),
            "RSSI": [rssi["X"], rssi["Y"]],
            "PF": [b_raw["X"], b_raw["Y"], b_raw["Heading"]],
            "LEPose": [b_le["X"], b_le["Y"], b_le["Z"]],
            "BackendSnapped": [snapped_backend["X"], snapped_backend["Y"]],
            "Engine": [state["X"], state["Y"], state["Angle"]],
            "SVD2": [svd2["X"], svd2["Y"], svd2["Heading"], svd2["Speed"]],
            "SVD2Snapped": [svd2_snapped["X"], svd2_snapped["Y"], svd2_snapped["Heading"]],
            "SVD": [out["SVD"]["X"], out["SVD"]["Y"], out["SVD"]["Heading"]],
            "DrParams": {"Speed": fin(out["SVD2"]["Speed"]),
                         "SpeedSd": fin(out["SpeedSd"] / dt if dt_ns > 0 else out["SpeedSd"]),
                         "Angle": fin(to360(GRAPH["north"] * R + out["SVD2"]["Heading"] - 90)),
                         "AngleSd": out["AngleSd"]},
            "OffsetHeading": out["SVD2"]["Heading"],
        })
        history[key]["MLE"] = le
    return outputs


def main():
    requests = script()
    write_fixture("dead_reckon_oracle.json", {
        "config": CONFIG, "ppm": PPM,
        "graph": {"north": GRAPH["north"], "nodes": {k: list(v) for k, v in GRAPH["nodes"].items()},
                  "edges": [list(e) for e in GRAPH["edges"]]},
        "devices": [list(d) for d in DEVICES], "transform": TRANSFORM,
        "requests": requests, "expected": run(requests)})


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Independent numpy evaluation of the per-request sensor filters (iOS and Android).

Per sample: the heading vector of the attitude quaternion (2(xy + zw), w^2 - x^2 + y^2 - z^2),
normalised; a running motion energy E += |a|^2 / 9.8^2 (not reset between samples of a request,
restarted with each request); E through the third-order 0.5 Hz low-pass at 100 Hz in float32
(transposed direct form II, the coefficient row of the scipy-made fixture lowpass_oracle.json);
moving when the output exceeds 0.5, and a moving sample advances the track 0.01 m along the heading;
the track point nearest in time to the request's mid date is its mid point.

After the samples: the transformed pose SVD2 = T(track) with a heading that blends the transformed
track heading with the magnetic angle by k = 8100/((SigHead R)^2 + 8100), the speed spread
s/sqrt(s^2 + 1) with s = max(previous speed * SigSpeed, 0.01), the speed
min(2, (1 - k2) + k2 |R| m Pm); for iOS the running alignment of the track with the RSSI track
(weights 1/(N + 1), at most 1/31) and its pose, pulled a seventh toward a cloud fix.

Android first steps a 16-state Kalman filter per sample: predict, correct with the gyroscope,
normalise the attitude, rotate the raw acceleration into the world frame, keep a running gravity
(mean of the samples, exponential with weight 1/501 after 501 samples), tilt the attitude so that
gravity points along z, and correct with the linear acceleration; a sample with a NaN gyroscope
(or accelerometer) product skips the rest of its Kalman steps, its energy term is 0.

Three consecutive requests per chain; the state carries from one to the next.
Writes tests/location/fixtures/sensor_step_oracle.json (or the file given as the argument).
Needs numpy.
"""
import json
import math
import os

import numpy as np

from kalman_oracle import correct, dynamic_update, selector
from oracle_io import write_fixture

R = 57.29577951308232
G0 = 9.8
HERE = os.path.dirname(os.path.abspath(__file__))


def lowpass_row():
    with open(os.path.join(HERE, "..", "location", "fixtures", "lowpass_oracle.json")) as f:
        rows = json.load(f)["rows"]
    row = next(r for r in rows if r["rate"] == 100)
    return [np.float32(v) for v in row["a"]], [np.float32(v) for v in row["b"]]


A, B = lowpass_row()


def iir(state, u):
    u = np.float32(u)
    z = list(state) if len(state) == 3 else [np.float32(0)] * 3
    y = np.float32(B[0] * u + z[0])
    nz = [np.float32(B[1] * u + z[1] - A[1] * y), np.float32(B[2] * u + z[2] - A[2] * y),
          np.float32(B[3] * u - A[3] * y)]
    return nz, y


def rotmat(q):
    w, x, y, z = np.array(q) / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def hamilton(a, b):
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    return np.array([aw * bw - ax * bx - ay * by - az * bz,
                     aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw])


class Track:
    def __init__(self, state, mid_time):
        self.x, self.y = state["Inertial"]
        self.e = np.array([1.0, 0.0])
        self.E = 0.0
        self.motion = [np.float32(v) for v in state["MotionState"]]
        self.nobs = state["NObs"]
        self.moving = self.still = 0
        self.m = 0
        self.d = math.inf
        self.mid = (0.0, 0.0)
        self.t0 = mid_time

    def sample(self, q, a, t):
        w, x, y, z = q
        h = np.array([2 * (x * y + z * w), w * w - x * x + y * y - z * z])
        n = math.sqrt(h[0] ** 2 + h[1] ** 2)
        self.e = h / n if n > 0 else np.array([1.0, 0.0])
        self.E += sum(v * v for v in a) / (G0 * G0)
        self.motion, o = iir(self.motion, self.E)
        self.m = 1 if o > 0.5 else 0
        if self.m:
            self.moving += 1
        else:
            self.still += 1
        self.x += self.m * 0.01 * self.e[0]
        self.y += self.m * 0.01 * self.e[1]
        if abs(self.t0 - t) < self.d:
            self.d = abs(self.t0 - t)
            self.mid = (self.x, self.y)
        self.nobs += 1

    def share(self, none):
        n = self.moving + self.still
        return none if n == 0 else self.moving / n


def transformed(out, track, state, req, M):
    t = req["Transform"]
    a = max(t["SigHead"] * R, 1.0)
    out["AngleSd"] = 90 * a / math.sqrt(a * a + 8100)
    ex, ey = track.e
    rc, rs = t["Rc"], t["Rs"]
    phi = math.atan2(rc * ex - rs * ey, -(rc * ey + rs * ex)) - state["North"]
    k = 8100 / ((t["SigHead"] * R) ** 2 + 8100)
    heading = R * math.atan2(k * math.sin(phi) + (1 - k) * math.sin(M),
                             k * math.cos(phi) + (1 - k) * math.cos(M))
    s = max(state["SVD2Speed"] * t["SigSpeed"], 0.01)
    sd = s / math.sqrt(s * s + 1)
    k2 = 1 / (sd * sd + 1)
    speed = min(2.0, (1 - k2) + k2 * math.sqrt(rc * rc + rs * rs) * track.m * track.share(1))
    out["SVD2"] = {"X": t["Tx"] + rc * track.x - rs * track.y,
                   "Y": t["Ty"] + rs * track.x + rc * track.y, "Heading": heading,
                   "Speed": speed}
    out["SpeedSd"] = sd
    out["MagneticAngle"] = M


def aligned(out, track, state, req, compass):
    a = state["Align"]
    xr, yr = req["RSSI"]
    theta = state["North"] + (compass[-1]["true"] / R if compass else 0)
    delta = theta - out["Inertial"]["Heading"]
    if a["N"] < 2:
        a["MeanFrom"] = [track.x, track.y]
        a["MeanTo"] = [xr, yr]
        a["H"] = [math.cos(delta), -math.sin(delta), math.sin(delta), math.cos(delta)]
        a["Hmag"] = 2.0
        al, be = math.cos(delta), math.sin(delta)
    else:
        w = 1 / (a["N"] + 1) if a["N"] < 30 else 1 / 31
        dF = np.array([track.x, track.y]) - a["MeanFrom"]
        a["MeanFrom"] = (np.array(a["MeanFrom"]) + w * dF).tolist()
        dT = w * (np.array([xr, yr]) - a["MeanTo"])
        a["MeanTo"] = (np.array(a["MeanTo"]) + dT).tolist()
        H = np.array(a["H"]) + np.array([dT[0] * dF[0], dT[0] * dF[1], dT[1] * dF[0],
                                         dT[1] * dF[1]])
        a["H"] = ((1 - w) * H).tolist()
        a["Hmag"] = (a["Hmag"] + w * float(dF @ dF)) * (1 - w)
        al = (a["H"][0] + a["H"][3]) / a["Hmag"]
        be = (a["H"][2] - a["H"][1]) / a["Hmag"]
    ex, ey = track.e
    fx, fy = track.x - a["MeanFrom"][0], track.y - a["MeanFrom"][1]
    x = fx * al - fy * be + a["MeanTo"][0]
    y = fx * be + fy * al + a["MeanTo"][1]
    heading = R * (math.atan2(al * ex - be * ey, -(be * ex + al * ey)) - state["North"])
    if req["backendFix"]:
        bx, by = req["BackendSnapped"]
        dx, dy = (bx - x) / 7, (by - y) / 7
        x, y = x + dx, y + dy
        a["MeanTo"] = [a["MeanTo"][0] + dx, a["MeanTo"][1] + dy]
    out["SVD"] = {"X": x, "Y": y, "Heading": heading,
                  "Speed": math.sqrt(al * al + be * be) * track.m * track.share(1)}
    if xr * xr + yr * yr > 0:
        a["N"] += 1
    out["Align"] = {"N": a["N"], "MeanFrom": list(a["MeanFrom"]), "MeanTo": list(a["MeanTo"]),
                    "H": list(a["H"]), "Hmag": a["Hmag"]}


def finish(out, track, state, quats):
    out["Inertial"] = {"X": track.x, "Y": track.y,
                       "Heading": math.atan2(track.e[0], -track.e[1]),
                       "QW": quats[-1]["W"] if quats else 1.0}
    out["Pmotion"] = track.share(0)
    out["NObs"] = track.nobs
    out["MotionState"] = [float(v) for v in track.motion]
    out["Sensors"] = [track.x, track.y]
    out["MidSensors"] = [track.mid[0], track.mid[1]]
    out["MidPresent"] = track.mid[0] ** 2 + track.mid[1] ** 2 > 0
    state["Inertial"] = [track.x, track.y]
    state["MotionState"] = out["MotionState"]
    state["NObs"] = track.nobs
    state["SVD2Speed"] = None  # set by the caller after the transformed pose


def ios_request(state, req):
    s = req["sensors"]
    track = Track(state, req["MidTime"])
    for q, a in zip(s["Quaternion"], s["Accelerometer"]):
        track.sample((q["W"], q["X"], q["Y"], q["Z"]), (a["X"], a["Y"], a["Z"]), q["Time"])
    out = {}
    finish(out, track, state, s["Quaternion"])
    M = s["Compass"][-1]["true"] / R if s["Compass"] else 0.0
    prev = dict(state, SVD2Speed=req["PreviousSpeed"])
    transformed(out, track, prev, req, M)
    aligned(out, track, state, req, s["Compass"])
    state["SVD2Speed"] = out["SVD2"]["Speed"]
    return out


def android_request(state, req):
    s = req["sensors"]
    track = Track(state, req["MidTime"])
    x, P = np.array(state["Mean"]), np.array(state["Cov"]).reshape(16, 16)
    Gv = np.array(state["Gravity"])
    q = x[9:13].copy()
    Hg, Ha = selector(13), selector(6)
    for g, raw in zip(s["Gyroscope"], s["RawAcc"]):
        lin = np.zeros(3)
        xp, F, Q = dynamic_update(x)
        Pp = F @ P @ F.T + Q
        c = track.nobs + 1
        gz = np.array([g["X"], g["Y"], g["Z"]])
        if not math.isnan(gz[0] * gz[1] * gz[2]):
            x, P = correct(xp, Pp, Hg, Hg @ xp, gz, 1e-6 * np.eye(3))
            x[9:13] = x[9:13] / np.linalg.norm(x[9:13])
            q = x[9:13].copy()
            av = np.array([raw["X"], raw["Y"], raw["Z"]])
            if not math.isnan(av[0] * av[1] * av[2]):
                aw = rotmat(q) @ av
                if c / 501 > 1:
                    Gv = (500 * Gv + aw) / 501
                else:
                    Gv = (track.nobs * Gv + aw) / c
                n = np.linalg.norm(Gv)
                h = math.hypot(Gv[0], Gv[1])
                qt = np.array([1.0, 0, 0, 0])
                if h != 0:
                    up = math.sqrt(max(0.0, 0.5 * (1 + Gv[2] / n)))
                    side = math.sqrt(max(0.0, 0.5 * (1 - Gv[2] / n)))
                    qt = np.array([up, side * Gv[1] / h, -side * Gv[0] / h, 0.0])
                Rt = rotmat(qt)
                Gv = Rt @ Gv
                aw = Rt @ aw
                q = hamilton(qt, q)
                x[9:13] = q
                lin = aw - Gv
                x, P = correct(x, P, Ha, Ha @ xp, lin, 1e-4 * np.eye(3))
        track.sample(tuple(q), tuple(lin), raw["Time"])
    out = {}
    finish(out, track, state, s["Quaternion"])
    comp = s["Compass"][-20:]
    M = math.atan2(sum(c["GeoY"] for c in comp), sum(c["GeoX"] for c in comp)) if comp else 0.0
    prev = dict(state, SVD2Speed=req["PreviousSpeed"])
    transformed(out, track, prev, req, M)
    state["SVD2Speed"] = out["SVD2"]["Speed"]
    state["Mean"], state["Cov"], state["Gravity"] = x.tolist(), P.ravel().tolist(), Gv.tolist()
    out["KFMean"] = x.tolist()
    out["KFCov"] = P.ravel().tolist()
    out["Gravity"] = Gv.tolist()
    return out


def walk(rng, t0, n, start_yaw, walking, tilt=0.0):
    """n samples at 100 Hz: yaw turning slowly, a step oscillation while walking."""
    t = t0 + np.arange(n) * 0.01
    yaw = start_yaw + 0.4 * np.sin(0.7 * (t - t0))
    step = np.where(walking, 1.0, 0.0)
    acc = np.stack([1.6 * np.sin(2 * np.pi * 1.8 * t) * step,
                    0.9 * np.cos(2 * np.pi * 1.8 * t) * step,
                    2.2 * np.sin(2 * np.pi * 3.6 * t + 0.3) * step], axis=1)
    acc += rng.normal(0, 0.05, acc.shape)
    quats, accs, compass, gyro, raw = [], [], [], [], []
    for i in range(n):
        c, s = math.cos(yaw[i] / 2), math.sin(yaw[i] / 2)
        tc, ts = math.cos(tilt / 2), math.sin(tilt / 2)
        q = hamilton([c, 0, 0, s], [tc, ts, 0, 0])
        quats.append({"X": q[1], "Y": q[2], "Z": q[3], "W": q[0], "Time": t[i]})
        accs.append({"X": acc[i, 0], "Y": acc[i, 1], "Z": acc[i, 2], "Time": t[i]})
        true = (90 - yaw[i] * R) % 360
        compass.append({"true": true, "magnetic": true + 3.5, "GeoX": 20 * math.cos(yaw[i]),
                        "GeoY": 20 * math.sin(yaw[i]), "GeoZ": -40.0, "Time": t[i]})
        rate = 0.28 * math.cos(0.7 * (t[i] - t0))
        gyro.append({"X": 0.05 * step[i] * math.sin(7 * t[i]), "Y": 0.01, "Z": rate,
                     "Time": t[i]})
        dev = rotmat(q).T @ (np.array([0, 0, G0]) + acc[i])
        raw.append({"X": dev[0], "Y": dev[1], "Z": dev[2], "Time": t[i]})
    return {"Quaternion": quats, "Accelerometer": accs, "Compass": compass, "Gyroscope": gyro,
            "RawAcc": raw}


def clean(v):
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items()}
    if isinstance(v, list):
        return [clean(x) for x in v]
    if isinstance(v, (np.floating, float)):
        return None if math.isnan(v) else float(v)
    if isinstance(v, (np.integer,)):
        return int(v)
    if isinstance(v, np.bool_):
        return bool(v)
    return v


SAMPLES = 80


def sensor_series():
    """Three requests of samples per system; the Android ones with a tilted phone, a NaN gyroscope
    and a NaN accelerometer reading, and fewer than 20 compass samples in the last."""
    rng = np.random.default_rng(1110)
    t0 = 1520139967.0
    series = {}
    for os_name, keys in [("iOS", ["Quaternion", "Accelerometer", "Compass"]),
                          ("Android", ["Quaternion", "RawAcc", "Gyroscope", "Compass"])]:
        requests = []
        for r in range(3):
            walking = np.ones(SAMPLES, dtype=bool) if r != 1 else np.arange(SAMPLES) < 30
            w = walk(rng, t0 + r, SAMPLES, 0.6 + r * 0.3, walking,
                     tilt=0.2 if os_name == "Android" else 0.0)
            if os_name == "Android" and r == 1:
                w["Gyroscope"][10]["X"] = float("nan")
                w["RawAcc"][20]["Y"] = float("nan")
            if os_name == "Android" and r == 2:
                w["Compass"] = w["Compass"][:15]
            requests.append({k: w[k] for k in keys})
        series[os_name] = requests
    return t0, series


def chains(t0, series):
    transform = {"Present": True, "Tx": 2.0, "Ty": -1.0, "Rc": 0.9, "Rs": 0.2, "SigSpeed": 0.4,
                 "SigHead": 0.25}
    out = []
    for os_name, n_align in [("iOS", 0), ("iOS", 28), ("Android", 0)]:
        state = {"Inertial": [5.0, 7.0], "North": 0.3, "MotionState": [],
                 "NObs": 450 if os_name == "Android" else 0, "SVD2Speed": 0.8,
                 "Align": {"N": n_align, "MeanFrom": [4.0, 6.0], "MeanTo": [10.0, 11.0],
                           "H": [0.5, -0.1, 0.2, 0.6], "Hmag": 1.5},
                 "Mean": [0.0] * 9 + [1.0] + [0.0] * 6, "Cov": [0.0] * 256,
                 "Gravity": [0.0, 0.0, 0.0]}
        initial = json.loads(json.dumps(state))
        requests = []
        for r in range(3):
            t = dict(transform, Tx=transform["Tx"] + r, SigHead=transform["SigHead"] * (r + 1))
            req = {"sensors": series[os_name][r], "MidTime": t0 + r + 0.403, "Transform": t,
                   "RSSI": [12.0 + r, 9.0 - r] if r != 2 else [0.0, 0.0],
                   "backendFix": r == 1, "BackendSnapped": [14.5, 6.5],
                   "PreviousSpeed": state["SVD2Speed"]}
            res = ios_request(state, req) if os_name == "iOS" else android_request(state, req)
            if os_name == "Android" and r < 2:
                del res["KFCov"]  # the last request's covariance is enough
            del req["sensors"]
            requests.append({"request": req, "expected": res})
        out.append({"OS": os_name, "state": initial, "requests": requests})
    return out


def main():
    t0, series = sensor_series()
    write_fixture("sensor_step_oracle.json",
                  clean({"sensors": series, "chains": chains(t0, series)}))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Independent numpy evaluation of path snapping and the track-to-map transform.

Snapping: a pose is projected on every edge of a graph (t = ((p-a).(b-a))/|b-a|^2 clamped to
[0, 1]); each edge offers the headings bearing - north + k*pi/n for k*pi/n < pi - pi/(2n); the cost
of a candidate is its squared distance, plus (1 - cos(candidate - pose heading)) * 0.75 * D^2 when
the heading counts; the cheapest candidate below D^2 moves the pose (D = MAX_SNAP_DISTANCE). A
zero-length edge offers nothing; an edge end without a node lies at (0, 0). The wayfinding graph
wins when its best candidate is below D^2.

Transform: per map, weighted running means of track positions (metres) and of fixes in global
image coordinates (the fix's metres taken as image units through the corner matrix M), a
Welford-style cross sum H0, H1, the track spread h and the fix spread A; rotation Rc, Rs = H0/h,
H1/h once the weight exceeds 2, else cos/sin of the heading times the global units per image unit
(a metre of track is an image unit: that is how poses enter M). The transform T = [[Rc, -Rs, tU], [Rs, Rc, tV], [0, 0, 1]] is carried back by solving
M X = T. The fit walks the history from the current key down over the last 120 keys (not key 0),
weights decaying by 0.95 per counted pair and a hundredth where the track moved at most 0.1 m.
A map without a geo-reference takes no pairs; a current map without one, or without a pair, gives
no transform.

Writes tests/location/fixtures/transform_oracle.json (or the file given as the argument).
Needs numpy.
"""
import math

import numpy as np

from oracle_io import write_fixture

R = 57.29577951308232


# ---- snapping -------------------------------------------------------------------------------

def snap_domain(north, nodes, edges, pose, max_snap, n_angles, use_heading):
    best = max_snap * max_snap
    x, y, heading = pose["X"], pose["Y"], pose["Heading"]
    if n_angles < 1:
        return best, x, y, heading
    step = math.pi / min(n_angles, 360)
    offsets = []
    o = 0.0
    while o < math.pi - step / 2:
        offsets.append(o)
        o += step
    p = np.array([pose["X"], pose["Y"]])
    for frm, to in edges:
        a = np.array(nodes.get(frm, (0.0, 0.0)), dtype=float)
        b = np.array(nodes.get(to, (0.0, 0.0)), dtype=float)
        e = b - a
        if not e.any():
            continue
        t = min(1.0, max(0.0, float(np.dot(p - a, e) / np.dot(e, e))))
        q = (1 - t) * a + t * b
        d2 = float(np.sum((q - p) ** 2))
        delta = math.atan2(e[0], -e[1]) - north
        for off in offsets:
            c = math.cos(delta - pose["Heading"] / R + off)
            cost = d2 + (1 - c) * 0.75 * max_snap ** 2 if use_heading else d2
            if cost < best:
                best, x, y, heading = cost, float(q[0]), float(q[1]), (delta + off) * R
    return best, x, y, heading


def snap_cases():
    rng = np.random.default_rng(1124)
    nodes = {"A": (2.0, 2.0), "B": (12.0, 2.0), "C": (12.0, 9.0), "D": (4.0, 14.0), "E": (4.0, 14.0)}
    edges = [("A", "B"), ("B", "C"), ("C", "D"), ("D", "E"), ("A", "Nowhere"), ("B", "A")]
    graph = {"north": 0.35, "nodes": nodes, "edges": edges}
    way = {"nodes": {"w0": (6.0, 5.0), "w1": (6.0, 11.0)}, "edges": [("w0", "w1")]}
    cases = []
    for i in range(24):
        pose = {"X": float(rng.uniform(-1, 15)), "Y": float(rng.uniform(-1, 16)),
                "Heading": float(rng.uniform(-180, 360))}
        n_angles = [1, 2, 4, 0][i % 4]
        max_snap = [3.0, 1.5, 6.0][i % 3]
        use_heading = i % 5 != 0
        way_active = i % 6 == 1
        cost, x, y, h = snap_domain(graph["north"], nodes, edges, pose, max_snap, n_angles,
                                    use_heading)
        sx, sy, sh = x, y, h
        if way_active:
            wc, wx, wy, wh = snap_domain(graph["north"], way["nodes"], way["edges"], pose,
                                         max_snap, n_angles, use_heading)
            if wc < max_snap ** 2:
                sx, sy, sh = wx, wy, wh
        cases.append({"pose": pose, "NsnapAngles": n_angles, "MAX_SNAP_DISTANCE": max_snap,
                      "useHeading": use_heading, "wayActive": way_active,
                      "domain": {"cost": cost, "X": x, "Y": y, "Heading": h},
                      "snapped": {"X": sx, "Y": sy, "Heading": sh}})
    return {"graph": {"north": graph["north"], "nodes": {k: list(v) for k, v in nodes.items()},
                      "edges": [list(e) for e in edges]},
            "way": {"nodes": {k: list(v) for k, v in way["nodes"].items()},
                    "edges": [list(e) for e in way["edges"]]},
            "cases": cases}


# ---- transform ------------------------------------------------------------------------------

def corner_matrix(geo):
    tl, tr, bl = geo["TopLeft"], geo["TopRight"], geo["BottomLeft"]
    w, h = geo["Width"], geo["Height"]
    return np.array([[(tr[0] - tl[0]) / w, (bl[0] - tl[0]) / h, tl[0]],
                     [(tr[1] - tl[1]) / w, (bl[1] - tl[1]) / h, tl[1]],
                     [0.0, 0.0, 1.0]])


def units_per_image_unit(geo):
    M = corner_matrix(geo)
    return math.hypot(M[0, 0], M[1, 0])


class Sums:
    def __init__(self, geo):
        self.geo = geo
        self.N = 0.0
        self.mf = np.zeros(2)
        self.mt = np.zeros(2)
        self.H0 = self.H1 = self.h = self.A = 0.0
        self.Rc = self.Rs = self.Rh = 0.0

    def add(self, frm, to, heading, w):
        if self.N >= 30 or self.geo is None:
            return False
        self.N += w
        r = corner_matrix(self.geo) @ np.array([to[0], to[1], 1.0])
        uv = r[:2] / r[2]
        f = np.array(frm)
        dF = f - self.mf
        self.mf = self.mf + dF * w / self.N
        self.mt = self.mt + (uv - self.mt) * w / self.N
        du, dv = uv - self.mt
        self.H0 += (du * dF[0] + dv * dF[1]) * w
        self.H1 += (dv * dF[0] - du * dF[1]) * w
        self.h += float(np.dot(f - self.mf, dF)) * w
        self.A += (du * du + dv * dv) * w
        if self.N > 2 and self.h != 0:
            self.Rc, self.Rs, self.Rh = self.H0 / self.h, self.H1 / self.h, self.h
        else:
            k = units_per_image_unit(self.geo)
            self.Rc, self.Rs, self.Rh = math.cos(heading) * k, math.sin(heading) * k, 1.0
        return True


def absent():
    return {"Present": False, "Tx": 0.0, "Ty": 0.0, "Rc": 0.0, "Rs": 0.0, "SigSpeed": 1.0,
            "SigHead": 2 * math.pi}


def split(ms, rs):
    if ms.geo is None or not ms.N > 0:
        return absent()
    T = np.array([[rs.Rc, -rs.Rs, ms.mt[0] - (ms.mf[0] * rs.Rc - ms.mf[1] * rs.Rs)],
                  [rs.Rs, rs.Rc, ms.mt[1] - ms.mf[0] * rs.Rs - ms.mf[1] * rs.Rc],
                  [0.0, 0.0, 1.0]])
    X = np.linalg.solve(corner_matrix(ms.geo), T)

    def fin(v):
        return float(v) if math.isfinite(v) else 0.0

    r2 = rs.Rc ** 2 + rs.Rs ** 2
    sigma = 2 * math.pi
    if rs.Rh > 0 and r2 > 0:
        arg = (rs.A - rs.Rh * r2) / (rs.Rh * r2)
        sigma = math.sqrt(arg) if arg >= 0 else float("nan")
    ok = math.isfinite(sigma)
    return {"Present": True, "Tx": fin(X[0, 2] / X[2, 2]), "Ty": fin(X[1, 2] / X[2, 2]),
            "Rc": fin(X[0, 0] / X[2, 2]), "Rs": fin(X[1, 0] / X[2, 2]),
            "SigSpeed": min(1.0, sigma) if ok else 1.0,
            "SigHead": min(2 * math.pi, sigma) if ok else 2 * math.pi}


def rot_trans(key, entries, current, geos, newest, decay, heading):
    maps = {current: Sums(geos.get(current))}
    w = 1 / decay
    p = np.zeros(2)
    for i in range(key):
        k = key - i
        if i >= 120:
            continue
        e = entries.get(k)
        if e is None or e.get("Sensors") is None:
            continue
        frm = e.get("MidSensors") or e["Sensors"]
        if e.get("PF") is not None and (newest is None or k <= newest):
            to = e["PF"]
        elif e.get("MLE") is not None:
            to = e["MLE"]
        else:
            p = np.array(frm[:2])
            continue
        if frm[2] == "" or frm[2] != to[2] or not to[0] > 0 or not to[1] > 0:
            p = np.array(frm[:2])
            continue
        w *= decay
        m = 0.01 if math.hypot(frm[0] - p[0], frm[1] - p[1]) <= 0.1 else 1.0
        if frm[2] not in maps:
            maps[frm[2]] = Sums(geos.get(frm[2]))
        maps[frm[2]].add(frm[:2], to[:2], heading, m * w)
        p = np.array(frm[:2])
    cur = maps[current]
    t = split(cur, cur)
    largest = cur.N
    for s in maps.values():
        if s.N > largest:
            largest = s.N
            t = split(cur, s)
    return t


def geo_refs():
    base = int(1.5 * 2 ** 30)
    return {
        # A rotated, scaled image of 800 x 600 pixels near latitude 0.
        "m1": {"TopLeft": [base + 4000, base - 9000], "TopRight": [base + 4790, base - 8880],
               "BottomLeft": [base + 3910, base - 8405], "Width": 800, "Height": 600},
        # An upright image, one global unit per pixel across.
        "m2": {"TopLeft": [base + 20000, base - 400000], "TopRight": [base + 21000, base - 400000],
               "BottomLeft": [base + 20000, base - 399300], "Width": 1000, "Height": 700},
    }


def history_cases():
    rng = np.random.default_rng(1109)
    geos = geo_refs()
    cases = []
    specs = [
        # key, current map, maps used, newest response key or None, share with PF, heading
        (40, "m1", ["m1"], 30, 0.6, 0.7),
        (2, "m1", ["m1"], None, 1.0, -1.2),  # less than three units of weight
        (150, "m1", ["m1", "m2"], 140, 0.5, 2.1),  # pruning window; two maps
        (60, "m2", ["m1", "m2", "m2"], None, 0.4, 0.0),  # another map carries more weight
        (30, "m3", ["m3", "m1"], 25, 0.5, 0.3),  # current map without a geo-reference
        (25, "m1", ["m1", "m3"], 20, 0.5, 0.3),  # a map without one takes no pairs
        (20, "m2", ["m1"], 15, 0.5, 0.3),  # no pair on the current map: no transform
    ]
    for key, current, maps, newest, pf_share, heading in specs:
        entries = {}
        track = np.array([3.0, 4.0])
        angle = float(rng.uniform(0, 2 * math.pi))
        for k in range(0, key + 1):
            r = rng.uniform()
            if r < 0.08:
                continue  # no entry
            angle += float(rng.normal(0, 0.3))
            still = rng.uniform() < 0.15
            if not still:
                track = track + 1.1 * np.array([math.cos(angle), math.sin(angle)])
            map_id = maps[int(rng.integers(len(maps)))]
            e = {}
            if rng.uniform() > 0.05:
                e["Sensors"] = [float(track[0]), float(track[1]), map_id]
            if rng.uniform() < 0.6:
                mid = track - 0.5 * np.array([math.cos(angle), math.sin(angle)])
                e["MidSensors"] = [float(mid[0]), float(mid[1]), map_id]
            fix = np.array([20.0, 15.0]) + 0.9 * np.array(
                [[0.8, -0.6], [0.6, 0.8]]) @ track + rng.normal(0, 0.7, 2)
            if rng.uniform() < pf_share:
                e["PF"] = [float(fix[0]), float(fix[1]), map_id if rng.uniform() > 0.05 else "x"]
            if rng.uniform() < 0.8:
                le = fix + rng.normal(0, 1.5, 2)
                e["MLE"] = [float(le[0]), float(le[1]) if rng.uniform() > 0.05 else -1.0,
                            map_id]
            entries[k] = e
        t = rot_trans(key, entries, current, geos, newest, 0.95, heading)
        cases.append({"key": key, "current": current, "newest": newest, "heading": heading,
                      "entries": [[k, e] for k, e in sorted(entries.items())], "expected": t})
    return {"geo": geos, "cases": cases}


def sums_case():
    """AddToSVD step by step, with the weight cap."""
    geo = geo_refs()["m1"]
    s = Sums(geo)
    steps = []
    rng = np.random.default_rng(2)
    for i in range(40):
        frm = [float(v) for v in rng.uniform(0, 30, 2)]
        to = [float(v) for v in rng.uniform(1, 40, 2)]
        w = float(rng.uniform(0.5, 1.5))
        ok = s.add(frm, to, 0.4, w)
        steps.append({"from": frm, "to": to, "w": w, "accepted": ok, "N": s.N,
                      "MeanFrom": s.mf.tolist(), "MeanTo": s.mt.tolist(), "H0": s.H0,
                      "H1": s.H1, "h": s.h, "A": s.A, "Rc": s.Rc, "Rs": s.Rs, "Rh": s.Rh})
    return {"geo": "m1", "heading": 0.4, "steps": steps, "transform": split(s, s)}


def main():
    write_fixture("transform_oracle.json", {
        "snap": snap_cases(),
        "sums": sums_case(),
        "history": history_cases(),
    })


if __name__ == "__main__":
    main()

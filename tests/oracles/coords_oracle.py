#!/usr/bin/env python3
"""Reference values for the engine's map-coordinate helpers.

Global coordinates are built forward from known latitudes and longitudes (Web-Mercator
at zoom z with a leading 2^z bit), then the expected inverse, the ground scale and the
image-to-global matrix are computed here in plain Python (numpy is not needed).

Writes tests/location/fixtures/coords_oracle.json (or the file given as the argument).
"""
import json
import math

from oracle_io import fixture_path

EARTH = 40075000.0


def forward(lat, lon, z):
    x = (lon + 180.0) / 360.0
    s = math.sin(math.radians(lat))
    y = 0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)
    return int(round((1 + x) * 2 ** z)), int(round((1 + y) * 2 ** z))


def inverse(u, v):
    z = math.floor(math.log2(u))
    n = 2.0 ** z
    lat = math.degrees(2 * math.atan(math.exp(math.pi * (1 - 2 * (v / n - 1))))) - 90.0
    lon = (u / n - 1.0) * 360.0 - 180.0
    return lat, lon, z


def scale(u, v):
    lat, _, z = inverse(u, v)
    return EARTH * math.cos(math.radians(lat)) / 2.0 ** z


def matrix(c, w, h):
    tl, tr, bl = c["TopLeft"], c["TopRight"], c["BottomLeft"]
    return [
        [(tr["U"] - tl["U"]) / w, (bl["U"] - tl["U"]) / h, float(tl["U"])],
        [(tr["V"] - tl["V"]) / w, (bl["V"] - tl["V"]) / h, float(tl["V"])],
        [0.0, 0.0, 1.0],
    ]


def apply(m, x, y):
    r = [m[i][0] * x + m[i][1] * y + m[i][2] for i in range(3)]
    return r[0] / r[2], r[1] / r[2]


def main():
    places = [(0.0, 0.0, 30), (37.33182, -122.03118, 30), (-33.8688, 151.2093, 28),
              (51.5007, -0.1246, 31), (64.1466, -21.9426, 25)]
    uv = []
    for lat, lon, z in places:
        u, v = forward(lat, lon, z)
        ilat, ilon, iz = inverse(u, v)
        uv.append({"U": u, "V": v, "source_lat": lat, "source_lon": lon,
                   "lat": ilat, "lon": ilon, "zoom": iz, "dx": scale(u, v)})

    # A floor plan 1200 x 800 px rotated by 30 degrees, about 0.05 m per pixel.
    u0, v0 = forward(37.33182, -122.03118, 30)
    metres_per_unit = scale(u0, v0)
    k = 0.05 / metres_per_unit
    a = math.radians(30)
    w, h = 1200, 800

    def corner(px, py):
        return {"U": int(round(u0 + k * (px * math.cos(a) - py * math.sin(a)))),
                "V": int(round(v0 + k * (px * math.sin(a) + py * math.cos(a))))}

    corners = {"Active": True, "TopLeft": corner(0, 0), "TopRight": corner(w, 0),
               "BottomLeft": corner(0, h), "BottomRight": corner(w, h)}
    m = matrix(corners, w, h)
    points = []
    for x, y in [(0, 0), (w, 0), (0, h), (600.5, 400.25), (17, 783)]:
        pu, pv = apply(m, x, y)
        points.append({"x": x, "y": y, "U": pu, "V": pv})
    out = {"uv": uv, "image": {"corners": corners, "width": w, "height": h, "M": m,
                               "points": points}}
    with open(fixture_path("coords_oracle.json"), "w") as f:
        json.dump(out, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()

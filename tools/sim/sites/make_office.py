#!/usr/bin/env python3
"""Writes the sample site `office.json` and its floor-plan images (images/office-f*.png).

A two-floor office of 60 m x 40 m per floor: a corridor graph per floor joined by stairs and a
lift, access points beaming Eddystone-UID frames of the organisation with virtual beacons beside
them, AltBeacon tags, third party iBeacons heard through their scan responses, and Eddystone UID and
URL beacons. Everything is computed from fixed numbers, so running the script again reproduces the
committed files byte for byte. Standard library only.

    python3 tools/sim/sites/make_office.py            # writes beside this script
    python3 tools/sim/sites/make_office.py OUT_DIR
"""

import json
import math
import os
import struct
import sys
import zlib

PPM = 10.0  # pixels per metre of every floor plan
WIDTH_M, HEIGHT_M = 60.0, 40.0
WIDTH_PX, HEIGHT_PX = int(WIDTH_M * PPM), int(HEIGHT_M * PPM)
FLOOR_HEIGHT_M = 3.6

ORG_ID = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d"
SITE_ID = "5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50"
TAG_UUID = "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f"  # the organisation's beacon identities
VB_UUID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"  # the virtual beacons
# Proximity UUID that the third party beacons advertise by default.
VENDOR_UUID = "b9407f30-f5f8-466e-aff9-25556b57fe6d"
EDDYSTONE_NAMESPACE = "8b0ca750e7a74e14bd99"  # the Eddystone-UID tags (not the organisation's)
CREATED = "2023-03-14T09:26:53.000Z"
MODIFIED = "2024-01-22T16:05:10.000Z"
# Top-left corner of both floor plans; the plans are drawn north up.
LAT_TL, LNG_TL = 48.137154, 11.575382
METRES_PER_DEG_LAT = 111320.0


def map_id(level):
    return "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f%02d" % level


def mac(kind, level, index):
    return "c4-7f-51-%02x-%02x-%02x" % (kind, level, index)


def px(metres):
    return round(metres * PPM, 1)


def to_metres(pixels):
    return round(pixels / PPM, 3)


# ---------------------------------------------------------------------------------------------
# Geometry shared by both floors, in metres.

# Corridor graph: an east-west spine at y = 20, two north-south corridors at x = 15 and x = 45,
# cross corridors at y = 5 and y = 35 between them, stairs in the west and a lift in the east.
NODES = {
    "w-end": (4, 20), "spine-15": (15, 20), "spine-30": (30, 20), "spine-45": (45, 20),
    "e-end": (56, 20), "n-15": (15, 5), "n-30": (30, 5), "n-45": (45, 5), "s-15": (15, 35),
    "s-30": (30, 35), "s-45": (45, 35), "stairs": (4, 32), "lift": (56, 8),
    "west-office": (8, 10), "east-office": (52, 30),
}
EDGES = [
    ("w-end", "spine-15"), ("spine-15", "spine-30"), ("spine-30", "spine-45"),
    ("spine-45", "e-end"), ("n-15", "spine-15"), ("spine-15", "s-15"), ("n-45", "spine-45"),
    ("spine-45", "s-45"), ("n-15", "n-30"), ("n-30", "n-45"), ("s-15", "s-30"),
    ("s-30", "s-45"), ("n-30", "spine-30"), ("spine-30", "s-30"), ("w-end", "stairs"),
    ("e-end", "lift"), ("w-end", "west-office"), ("e-end", "east-office"),
]

# Rooms drawn on the plan (x0, y0, x1, y1) and the zones that the cloud knows.
ROOMS = [
    (0, 0, 13, 18), (17, 0, 43, 3.5), (47, 0, 60, 18), (0, 22, 13, 40), (17, 36.5, 43, 40),
    (47, 22, 60, 40), (17, 7, 28.5, 18), (31.5, 7, 43, 18), (17, 22, 28.5, 33), (31.5, 22, 43, 33),
]
ZONES = [
    ("Open office west", (0, 0, 13, 18)), ("Meeting room north", (17, 7, 28.5, 18)),
    ("Kitchen", (31.5, 22, 43, 33)), ("Open office east", (47, 22, 60, 40)),
]

AP_POSITIONS = [(10, 12), (30, 12), (50, 12), (10, 28), (30, 28), (50, 28)]
ALT_POSITIONS = [(3, 3), (22, 3), (38, 3), (57, 3), (3, 37), (22, 37), (38, 37), (57, 37)]
IBEACON_POSITIONS = [(20, 10), (40, 10), (20, 30), (40, 30)]
UID_POSITIONS = [(5, 20), (25, 20), (35, 20), (55, 20)]
URL_POSITIONS = [(15, 38), (45, 2)]


def device(kind, ident, level, pos, major, minors, power, model, extra=None):
    record = {
        "id": ident,
        "type": kind,
        "uuid": ORG_ID if kind == "ap" else TAG_UUID,
        "major": major,
        "minors": minors,
        "first_minor": minors[0],
        "beam_disabled": False,
        "map_id": map_id(level),
        "x": px(pos[0]),
        "y": px(pos[1]),
        "z": 0.0,
        "height": 2.6 if kind == "ap" else 2.2,
        "orientation": 0,
        "power": power,
        "model": model,
        "ant_type": "omni",
        "name": "",
    }
    record.update(extra or {})
    return record


def floor_devices(level):
    devices = []
    base = 100 * (level + 1)
    for i, pos in enumerate(AP_POSITIONS):
        # An access point beams three minors, one per antenna.
        major = 10 * (level + 1) + i + 1
        devices.append(device("ap", mac(0xA0, level, i + 1), level, pos, major, [1, 2, 3], 4,
                              "AP-41", {"name": "AP %d-%d" % (level, i + 1)}))
    for i, pos in enumerate(ALT_POSITIONS):
        devices.append(device("ble", mac(0xB0, level, i + 1), level, pos, base + 1, [i + 1], 0,
                              "Tag-2", {"name": "Tag %d-%d" % (level, i + 1)}))
    for i, pos in enumerate(IBEACON_POSITIONS):
        devices.append(device("ibeacon", mac(0xC0, level, i + 1), level, pos, base + 2, [i + 1],
                              -4, "Third-party", {
                                  "name": "iBeacon %d-%d" % (level, i + 1),
                                  "ibeacon_uuid": VENDOR_UUID,
                                  "ibeacon_major": 41000 + level,
                                  "ibeacon_minor": 100 * (level + 1) + i + 1}))
    for i, pos in enumerate(UID_POSITIONS):
        devices.append(device("eddystone-uid", mac(0xD0, level, i + 1), level, pos, base + 3,
                              [i + 1], -8, "Tag-E", {
                                  "name": "UID %d-%d" % (level, i + 1),
                                  "eddystone_namespace": EDDYSTONE_NAMESPACE,
                                  "eddystone_instance": "0000%02x%06x" % (level + 1, i + 1)}))
    for i, pos in enumerate(URL_POSITIONS):
        devices.append(device("eddystone-url", mac(0xE0, level, i + 1), level, pos, base + 4,
                              [i + 1], -8, "Tag-E", {
                                  "name": "URL %d-%d" % (level, i + 1),
                                  "eddystone_url": "https://example.com/f%d%s" % (level, "ab"[i])}))
    return devices


def virtual_beacons(level):
    beacons = []
    for i, (x, y) in enumerate(AP_POSITIONS):
        beacons.append({
            "id": "vb-%d-%d" % (level, i + 1),
            "name": "Near AP %d-%d" % (level, i + 1),
            "uuid": VB_UUID,
            "major": level + 1,
            "minor": i + 1,
            # Transmit power (dBm), as the SDK's proximity ranging reads it: 0 dBm puts
            # "Immediate" within 1 m, "Near" within 2 m and "Far" within 6 m.
            "power": 0,
            "map_id": map_id(level),
            "x": px(x + 1.5),
            "y": px(y + 1.5),
            # The same position in metres, as the cloud's virtual-beacon answers carry it.
            "x_m": to_metres(px(x + 1.5)),
            "y_m": to_metres(px(y + 1.5)),
        })
    return beacons


# ---------------------------------------------------------------------------------------------
# Geographic corners and the engine's global coordinates (Web-Mercator at zoom 30, whole world
# running from 2^30 to 2^31).

ZOOM = 30


def lat_lng(x_m, y_m):
    lat = LAT_TL - y_m / METRES_PER_DEG_LAT
    lng = LNG_TL + x_m / (METRES_PER_DEG_LAT * math.cos(math.radians(LAT_TL)))
    return lat, lng


def global_uv(lat, lng):
    scale = 2.0 ** ZOOM
    u = scale * (lng / 360.0 + 1.5)
    v = scale * (1.5 - math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) / (2 * math.pi))
    return {"U": int(round(u)), "V": int(round(v))}


def geo_ref():
    corners = {}
    for name, (x, y) in (("TopLeft", (0, 0)), ("TopRight", (WIDTH_M, 0)),
                         ("BottomLeft", (0, HEIGHT_M)), ("BottomRight", (WIDTH_M, HEIGHT_M))):
        corners[name] = global_uv(*lat_lng(x, y))
    north = {"Active": True, "DX": corners["TopRight"]["V"] - corners["TopLeft"]["V"],
             "DY": corners["TopRight"]["U"] - corners["TopLeft"]["U"]}
    return {"North": north, "ImageCorners": dict(Active=True, **corners)}


def wayfinding_path():
    links = {name: {} for name in NODES}
    for a, b in EDGES:
        length = round(math.dist(NODES[a], NODES[b]), 2)
        links[a][b] = length
        links[b][a] = length
    return {"nodes": [{"name": name, "position": {"x": px(x), "y": px(y)}, "edges": links[name]}
                      for name, (x, y) in NODES.items()]}


def map_record(level, name):
    lat_tl, lng_tl = lat_lng(0, 0)
    lat_br, lng_br = lat_lng(WIDTH_M, HEIGHT_M)
    image = "{image_base}/images/office-f%d.png" % level
    return {
        "id": map_id(level),
        "name": name,
        "org_id": ORG_ID,
        "site_id": SITE_ID,
        "type": "image",
        "url": image,
        "thumbnail_url": image,
        "ppm": PPM,
        "width": WIDTH_PX,
        "height": HEIGHT_PX,
        "width_m": WIDTH_M,
        "height_m": HEIGHT_M,
        "origin_x": 0,
        "origin_y": 0,
        "orientation": 0,
        "latlng_tl": {"lat": round(lat_tl, 7), "lng": round(lng_tl, 7)},
        "latlng_br": {"lat": round(lat_br, 7), "lng": round(lng_br, 7)},
        "view": "floorplan",
        "created_time": CREATED,
        "modified_time": MODIFIED,
        "GeoRefParams": geo_ref(),
        "wayfinding_path": wayfinding_path(),
    }


def zones(level):
    result = []
    for i, (name, (x0, y0, x1, y1)) in enumerate(ZONES):
        result.append({
            "id": "zone-%d-%d" % (level, i + 1),
            "name": "%s (floor %d)" % (name, level),
            "site_id": SITE_ID,
            "map_id": map_id(level),
            "vertices": [{"x": px(x), "y": px(y)} for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))],
            "num_clients": 0,
        })
    return result


def site_document():
    floors = [(0, "Ground floor"), (1, "First floor")]
    devices, vbeacons, zone_list = [], {}, []
    for level, _ in floors:
        devices += floor_devices(level)
        vbeacons[map_id(level)] = virtual_beacons(level)
        zone_list += zones(level)
    return {
        "format": "vesk-site",
        "version": 1,
        "organisation": {"id": ORG_ID, "name": "Northgate Offices"},
        "self": {"id": "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", "name": "Simulated phone",
                 "org_id": ORG_ID, "created_time": CREATED, "modified_time": MODIFIED},
        "sites": [{
            "id": SITE_ID,
            "name": "Northgate office",
            "org_id": ORG_ID,
            "address": "12 Example Street",
            "country_code": "DE",
            "timezone": "Europe/Berlin",
            "latlng": {"lat": round(lat_lng(30, 20)[0], 7), "lng": round(lat_lng(30, 20)[1], 7)},
            "created_time": CREATED,
            "modified_time": MODIFIED,
        }],
        "site_devices": {SITE_ID: devices},
        "site_maps": {SITE_ID: [map_record(level, name) for level, name in floors]},
        "site_zones": {SITE_ID: zone_list},
        "map_vbeacons": vbeacons,
        "simulation": {
            "floors": {map_id(level): {"level": level, "altitude_m": level * FLOOR_HEIGHT_M}
                       for level, _ in floors},
            "connectors": [
                {"id": "stairs-west", "kind": "stairs", "seconds_per_floor": 14.0,
                 "stops": [{"map_id": map_id(level), "node": "stairs"} for level, _ in floors]},
                {"id": "lift-east", "kind": "lift", "seconds_per_floor": 6.0,
                 "stops": [{"map_id": map_id(level), "node": "lift"} for level, _ in floors]},
            ],
            "transmitters": {},
        },
    }


# ---------------------------------------------------------------------------------------------
# Floor-plan images: a grey-scale PNG per floor (white floor, grey corridors, dark walls).

def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def floor_plan(level):
    rows = [[250] * WIDTH_PX for _ in range(HEIGHT_PX)]

    def fill(x0, y0, x1, y1, value):
        for y in range(max(0, int(y0 * PPM)), min(HEIGHT_PX, int(y1 * PPM))):
            row = rows[y]
            for x in range(max(0, int(x0 * PPM)), min(WIDTH_PX, int(x1 * PPM))):
                row[x] = value

    def outline(x0, y0, x1, y1, value=40, t=0.3):
        fill(x0, y0, x1, y0 + t, value)
        fill(x0, y1 - t, x1, y1, value)
        fill(x0, y0, x0 + t, y1, value)
        fill(x1 - t, y0, x1, y1, value)

    for a, b in EDGES:  # corridors, 3 m wide
        (xa, ya), (xb, yb) = NODES[a], NODES[b]
        fill(min(xa, xb) - 1.5, min(ya, yb) - 1.5, max(xa, xb) + 1.5, max(ya, yb) + 1.5, 215)
    for room in ROOMS:
        outline(*room)
    outline(0, 0, WIDTH_M, HEIGHT_M, 20, 0.5)
    fill(2, 30, 6, 34, 150)  # stairs
    fill(54, 6, 58, 10, 110)  # lift
    for step in range(level + 1):  # floor mark in the top-left corner
        fill(1 + step * 1.0, 1, 1.6 + step * 1.0, 2.6, 20)
    return png(WIDTH_PX, HEIGHT_PX, rows)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(out, "images"), exist_ok=True)
    with open(os.path.join(out, "office.json"), "w", encoding="utf-8") as f:
        json.dump(site_document(), f, indent=1)
        f.write("\n")
    for level in (0, 1):
        with open(os.path.join(out, "images", "office-f%d.png" % level), "wb") as f:
            f.write(floor_plan(level))


if __name__ == "__main__":
    main()

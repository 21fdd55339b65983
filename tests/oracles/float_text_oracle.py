#!/usr/bin/env python3
"""Reference texts for the engine's JSON number writer.

For each value: the shortest decimal digits that read back to the same 64-bit double
(Python's repr) or to the same 32-bit float (the fewest significant digits, correctly
rounded, that survive a round trip through a 32-bit float), laid out in plain decimal
notation unless the magnitude is below 1e-6 or at least 1e21, where exponent notation
with a signed exponent and no leading zeros is used. Plain Python, no third-party module.

Writes tests/location/fixtures/float_text_oracle.json (or the file given as the argument): a
list of {"bits": 32 or 64, "hex": float.hex() of the value, "text": expected text}.
"""
import json
import math
import random
import struct
from decimal import Decimal

from oracle_io import fixture_path


def f32(x):
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:  # rounds beyond the largest float
        return math.copysign(math.inf, x)


def shortest(v, bits):
    if bits == 64:
        return Decimal(repr(v))
    for p in range(1, 10):
        s = "%.*e" % (p - 1, v)
        if f32(float(s)) == v:
            return Decimal(s)
    raise ValueError(v)


def layout(v, bits):
    a = abs(v)
    if a == 0:
        return "-0" if math.copysign(1, v) < 0 else "0"
    if bits == 32:
        sci = f32(a) < f32(1e-6) or f32(a) >= f32(1e21)
    else:
        sci = a < 1e-6 or a >= 1e21
    sign, digits, exp = shortest(v, bits).as_tuple()
    ds = "".join(map(str, digits)).lstrip("0")
    lead = exp + len(digits) - 1  # power of ten of the first significant digit
    ds = ds.rstrip("0")
    out = "-" if sign else ""
    if sci:
        out += ds[0] + ("." + ds[1:] if len(ds) > 1 else "")
        out += ("e-" if lead < 0 else "e+") + str(abs(lead))
    elif lead < 0:
        out += "0." + "0" * (-lead - 1) + ds
    elif lead + 1 >= len(ds):
        out += ds + "0" * (lead + 1 - len(ds))
    else:
        out += ds[: lead + 1] + "." + ds[lead + 1:]
    return out


def values():
    rnd = random.Random(20180304)
    out = []
    # Around the notation thresholds and the ends of both ranges.
    for x in [1e-6, 1e21, 1e-7, 1e20, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
              0.1, 0.2, 0.3, 1 / 3, 2 / 3, 100, 123456789, 1e15, 1e16, 1e17, 9007199254740993,
              -0.0, 0.0, 1e-5, 0.000123, 1520139967.1, 57.29577951308232]:
        out.append((64, float(x)))
        out.append((64, math.nextafter(float(x), math.inf)))
        out.append((64, math.nextafter(float(x), -math.inf)))
    for x in [1e-6, 1e21, 1e-7, 1e20, 1.4e-45, 1.17549435e-38, 3.4028234663852886e38, 0.1,
              1 / 3, 16777217, 1520139967.1, 1.5, 271.5, -4.1]:
        out.append((32, f32(x)))
    # Random bit patterns, and values of the sizes that sensor and map data have.
    while len(out) < 400:
        if rnd.random() < 0.5:
            x = struct.unpack("<d", struct.pack("<Q", rnd.getrandbits(64)))[0]
            bits = 64
        elif rnd.random() < 0.5:
            x = struct.unpack("<f", struct.pack("<I", rnd.getrandbits(32)))[0]
            bits = 32
        else:
            x = rnd.uniform(-1, 1) * 10 ** rnd.randint(-9, 24)
            bits = rnd.choice([32, 64])
            if bits == 32:
                x = f32(x)
        if math.isfinite(x):
            out.append((bits, x))
    return out


def main():
    cases = [{"bits": b, "hex": v.hex(), "text": layout(v, b)} for b, v in values()
             if math.isfinite(v)]
    with open(fixture_path("float_text_oracle.json"), "w") as f:
        f.write("[\n" + ",\n".join(json.dumps(c) for c in cases) + "\n]\n")


if __name__ == "__main__":
    main()

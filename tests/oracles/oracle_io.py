"""Writing oracle outputs as fixtures: compact JSON with one line per list entry.

An oracle script writes tests/location/fixtures/<name>, or the path given as its first
argument (the fixture freshness check writes to a temporary directory).
"""
import json
import os
import sys


def _dump(value, indent):
    pad = " " * indent
    if isinstance(value, dict):
        items = [f'{pad} {json.dumps(k)}: {_dump(v, indent + 1)}' for k, v in sorted(value.items())]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, list) and any(isinstance(v, (dict, list)) for v in value):
        items = [pad + " " + json.dumps(v, sort_keys=True, separators=(",", ":")) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    return json.dumps(value, separators=(",", ":"))


def fixture_path(name):
    """The file an oracle writes: its first argument, else the committed fixture `name`."""
    here = os.path.dirname(os.path.abspath(__file__))
    return sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "location", "fixtures", name)


def write_fixture(name, value):
    with open(fixture_path(name), "w") as f:
        f.write(_dump(value, 0))
        f.write("\n")

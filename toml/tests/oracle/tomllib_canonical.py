#!/usr/bin/env python3
"""Prints what Python's tomllib reads from each input, in the data form of
toml/tests/canonical.h, as one JSON object {name: node or null} (null when
tomllib refuses the input). Usage: tomllib_canonical.py INPUT_DIR OUTPUT_FILE.
Inputs are read as bytes and decoded as UTF-8; a decoding failure is a refusal."""

import datetime
import json
import os
import struct
import sys
import tomllib


def frac(t):
    return f"{t.microsecond:06d}"


def node(v):
    if isinstance(v, dict):
        return ["table", {k: node(x) for k, x in v.items()}]
    if isinstance(v, list):
        return ["array", [node(x) for x in v]]
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, str):
        return ["string", v]
    if isinstance(v, int):
        return ["int", str(v)]
    if isinstance(v, float):
        if v != v:
            return ["float", "nan"]
        return ["float", str(struct.unpack("<Q", struct.pack("<d", v))[0])]
    if isinstance(v, datetime.datetime):
        text = f"{v.year:04d}-{v.month:02d}-{v.day:02d}T{v.hour:02d}:{v.minute:02d}:{v.second:02d}.{frac(v)}"
        if v.tzinfo is None:
            return ["datetime-local", text]
        minutes = int(v.utcoffset().total_seconds()) // 60
        sign = "-" if minutes < 0 else "+"
        minutes = abs(minutes)
        return ["datetime", f"{text}{sign}{minutes // 60:02d}:{minutes % 60:02d}"]
    if isinstance(v, datetime.date):
        return ["date-local", f"{v.year:04d}-{v.month:02d}-{v.day:02d}"]
    if isinstance(v, datetime.time):
        return ["time-local", f"{v.hour:02d}:{v.minute:02d}:{v.second:02d}.{frac(v)}"]
    raise TypeError(type(v))


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        return node(tomllib.loads(data.decode("utf-8")))
    except (UnicodeDecodeError, tomllib.TOMLDecodeError, ValueError, RecursionError):
        return None


def main():
    folder, output = sys.argv[1], sys.argv[2]
    sys.setrecursionlimit(10000)
    result = {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}
    with open(output, "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False)


if __name__ == "__main__":
    main()

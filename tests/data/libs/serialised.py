#!/usr/bin/env python3
"""Table and function files of the dos library, made and checked with the
standard library only (struct, base64), apart from the player's own code.

  serialised.py table OUT             the reference table file
  serialised.py check IN              parses a table file, compares it with
                                      the reference table; prints "ok"
  serialised.py vxf1 VXF0 OUT         the text form of a binary function file
  serialised.py malformed DIR         the malformed table files, one per case
  serialised.py seeds DIR [CHUNK]     a few well-formed files (fuzz seeds); with
                                      a compiled chunk also its function files
"""
import base64
import math
import os
import struct
import sys

BIG = "v" * 100000
LONG_KEY = "k" * 300

# The reference table: every tag, nesting, zero bytes, a long key and a long
# value. Python dicts keep their order; table files have none to compare.
REFERENCE = {
    "a": 1.0,
    "text": "hello\0world",
    0.0: 2.5,
    1.0: "one",
    -7.25: -1e300,
    LONG_KEY: BIG,
    "nested": {"inner": {"deep": "bottom", 3.0: 4.0}, "empty": {}},
}


def item(value):
    if isinstance(value, float):
        return b"\x02" + struct.pack(">d", value)
    if isinstance(value, str):
        data = value.encode("latin-1")
        return b"\x03" + struct.pack(">I", len(data)) + data
    if isinstance(value, dict):
        return b"\x04" + entries(value)
    raise TypeError(value)


def entries(table):
    return b"".join(item(k) + item(v) for k, v in table.items()) + b"\x00"


def table_file(table):
    return b"VXT0" + entries(table)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("truncated at %d" % self.at)
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def value(self, tag):
        if tag == 2:
            return struct.unpack(">d", self.take(8))[0]
        if tag == 3:
            (n,) = struct.unpack(">I", self.take(4))
            return self.take(n).decode("latin-1")
        if tag == 4:
            return self.entries()
        raise ValueError("tag %d at %d" % (tag, self.at - 1))

    def entries(self):
        out = {}
        while True:
            tag = self.take(1)[0]
            if tag == 0:
                return out
            key = self.value(tag)
            out[key] = self.value(self.take(1)[0])


def parse(data):
    if data[:4] != b"VXT0":
        raise ValueError("no table magic")
    r = Reader(data)
    r.take(4)
    table = r.entries()
    if r.at != len(data):
        raise ValueError("%d bytes after the table" % (len(data) - r.at))
    return table


def vxf1(vxf0):
    if vxf0[:4] != b"VXF0":
        raise ValueError("no binary function")
    (n,) = struct.unpack(">I", vxf0[4:8])
    text = base64.b64encode(vxf0[8:8 + n]).decode("ascii")
    lines = "\n".join(text[i:i + 72] for i in range(0, len(text), 72))
    return b"VXF1" + ("%08x" % len(lines)).encode("ascii") + lines.encode("ascii")


def malformed():
    good = table_file({"a": 1.0, "t": {"b": "c"}})
    cases = {}
    for cut in range(len(good)):
        cases["cut%02d" % cut] = good[:cut]
    depth = 10 ** 6
    cases["deep"] = b"VXT0" + (b"\x03\x00\x00\x00\x01k\x04") * depth + b"\x00" * (depth + 1)
    cases["hugekey"] = b"VXT0\x03\xff\xff\xff\xff" + b"x" * 16
    cases["hugevalue"] = b"VXT0\x03\x00\x00\x00\x01k\x03\xff\xff\xff\xff" + b"x" * 16
    cases["nankey"] = b"VXT0\x02" + struct.pack(">d", math.nan) + b"\x02" + struct.pack(">d", 1.0) + b"\x00"
    for tag in (1, 6, 255):
        cases["keytag%d" % tag] = b"VXT0" + bytes([tag]) + b"\x00" * 9
        cases["valuetag%d" % tag] = b"VXT0\x03\x00\x00\x00\x01k" + bytes([tag]) + b"\x00" * 9
    cases["noend"] = good[:-1]
    cases["hugefunction"] = b"VXT0\x03\x00\x00\x00\x01f\x05\xff\xff\xff\xf0" + b"\x00" * 8
    cases["zerofunction"] = b"VXT0\x03\x00\x00\x00\x01f\x05\x00\x00\x00\x00\x00"
    return cases


def main():
    cmd = sys.argv[1]
    if cmd == "table":
        open(sys.argv[2], "wb").write(table_file(REFERENCE))
    elif cmd == "check":
        got = parse(open(sys.argv[2], "rb").read())
        want = dict(REFERENCE)
        # What the player adds to the reference before writing it back.
        want.update({"handle": 0.0})
        print("ok" if got == want else "differs: %r" % {k: got.get(k) for k in set(got) | set(want)
                                                        if got.get(k) != want.get(k)})
    elif cmd == "vxf1":
        open(sys.argv[3], "wb").write(vxf1(open(sys.argv[2], "rb").read()))
    elif cmd == "malformed":
        for name, data in malformed().items():
            open(os.path.join(sys.argv[2], name), "wb").write(data)
    elif cmd == "seeds":
        small_reference = {k: v for k, v in REFERENCE.items() if k != LONG_KEY}
        open(os.path.join(sys.argv[2], "reference"), "wb").write(table_file(small_reference))
        open(os.path.join(sys.argv[2], "small"), "wb").write(table_file({"a": 1.0, "t": {"b": "c"}}))
        open(os.path.join(sys.argv[2], "empty"), "wb").write(b"VXT0\x00")
        if len(sys.argv) > 3:
            chunk = open(sys.argv[3], "rb").read()
            vxf0 = b"VXF0" + struct.pack(">I", len(chunk)) + chunk
            open(os.path.join(sys.argv[2], "function0"), "wb").write(vxf0)
            open(os.path.join(sys.argv[2], "function1"), "wb").write(vxf1(vxf0))
            name = b"\x03" + struct.pack(">I", 1) + b"f"
            open(os.path.join(sys.argv[2], "tablefunction"), "wb").write(b"VXT0" + name + b"\x05" + vxf0[4:] + b"\x00")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()

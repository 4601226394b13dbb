#!/usr/bin/env python3
"""Writes mono16.16sv and stereo16.16sv: FORM 16SV, VHDR (20 bytes), an odd
ANNO chunk with its pad byte, CHAN 6 for the stereo one, and a BODY of
big-endian 16-bit samples (a stereo body: all left samples, then all right).
Also their raw interleaved big-endian frames, mono16.raw and stereo16.raw."""
import math
import struct


def chunk(cid, data):
    pad = b"\0" if len(data) % 2 else b""
    return cid + struct.pack(">I", len(data)) + data + pad


def write(name, channels, rate=16000, frames=800):
    sides = [[int(12000 * math.sin(2 * math.pi * (300 + 200 * c) * i / rate)) for i in range(frames)]
             for c in range(channels)]
    vhdr = struct.pack(">IIIHBBI", frames, 0, 0, rate, 1, 0, 0x10000)
    body = b"".join(struct.pack(">%dh" % frames, *side) for side in sides)
    form = b"16SV" + chunk(b"VHDR", vhdr) + chunk(b"ANNO", b"odd")
    if channels == 2:
        form += chunk(b"CHAN", struct.pack(">I", 6))
    form += chunk(b"BODY", body)
    open(name + ".16sv", "wb").write(b"FORM" + struct.pack(">I", len(form)) + form)
    raw = b"".join(struct.pack(">" + "h" * channels, *(side[i] for side in sides)) for i in range(frames))
    open(name + ".raw", "wb").write(raw)


write("mono16", 1)
write("stereo16", 2)

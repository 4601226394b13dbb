#!/usr/bin/env python3
"""Makes the picture and anim fixtures of the codec tests.

Run from this directory: python3 make_fixtures.py. Needs netpbm and
ImageMagick (tools/packages.txt). Files in formats no Debian tool writes
(IFF ANIM, extra half-brite, HAM with chosen codes, hand-made GIF anims and
BMP run-length escapes) are written here, each with its expected pictures
as a PPM (anim frames stacked top to bottom) computed by the small models
below.
"""
import os
import struct
import subprocess
import zlib

CONVERT = "/usr/bin/convert"  # ImageMagick itself


def run(cmd, out=None, inp=None):
    data = subprocess.run(cmd, input=inp, stdout=subprocess.PIPE, check=True).stdout
    if out:
        open(out, "wb").write(data)
    return data


class Lcg:
    def __init__(self, seed):
        self.s = seed

    def next(self, n):
        self.s = (self.s * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.s >> 8) % n


def write_ppm(path, w, h, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(c for p in pixels for c in ((p >> 16) & 255, (p >> 8) & 255, p & 255)))


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] != b"\n":
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    raw = data[pos:pos + w * h * 3]
    return w, h, [raw[3 * i] << 16 | raw[3 * i + 1] << 8 | raw[3 * i + 2] for i in range(w * h)]


# ---------------------------------------------------------------- IFF ILBM

def chunk(name, data):
    return name + struct.pack(">I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def byterun1(row):
    out, i, n = bytearray(), 0, len(row)
    while i < n:
        run = 1
        while i + run < n and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 2:
            out += bytes([(257 - run) & 255, row[i]])
            i += run
        else:
            j = i
            while j < n and j - i < 128 and not (j + 1 < n and row[j + 1] == row[j]):
                j += 1
            if j == i:
                j = i + 1
            out += bytes([j - i - 1]) + bytes(row[i:j])
            i = j
    return bytes(out)


def to_planes(indices, w, h, nplanes):
    """Plane-major bitplanes of an index picture: planes[k][y] is a row."""
    bpr = (w + 15) // 16 * 2
    planes = []
    for k in range(nplanes):
        rows = []
        for y in range(h):
            row = bytearray(bpr)
            for x in range(w):
                if indices[y * w + x] >> k & 1:
                    row[x >> 3] |= 0x80 >> (x & 7)
            rows.append(row)
        planes.append(rows)
    return planes


def body_bytes(planes, h, compress, mask_rows=None):
    out = bytearray()
    for y in range(h):
        rows = [p[y] for p in planes] + ([mask_rows[y]] if mask_rows else [])
        for row in rows:
            out += byterun1(row) if compress else row
    return bytes(out)


def bmhd(w, h, nplanes, masking=0, compress=1):
    return chunk(b"BMHD", struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, nplanes, masking, compress, 0, 0, 10, 11, w, h))


def cmap(colours):
    return chunk(b"CMAP", bytes(c for p in colours for c in ((p >> 16) & 255, (p >> 8) & 255, p & 255)))


def ilbm(w, h, nplanes, indices, colours, camg=None, compress=1, masking=0, extra=b"", mask_rows=None):
    planes = to_planes(indices, w, h, nplanes)
    parts = bmhd(w, h, nplanes, masking, compress) + extra
    if camg is not None:
        parts += chunk(b"CAMG", struct.pack(">I", camg))
    parts += cmap(colours) + chunk(b"BODY", body_bytes(planes, h, compress, mask_rows))
    return b"FORM" + struct.pack(">I", 4 + len(parts)) + b"ILBM" + parts


def ham_model(indices, w, h, palette, bits):
    shift, out = bits - 2, []
    for y in range(h):
        r = g = b = 0
        for x in range(w):
            i = indices[y * w + x]
            v = (i & ((1 << shift) - 1)) << (8 - shift)
            mode = i >> shift & 3
            if mode == 0:
                c = palette[i & ((1 << shift) - 1)]
                r, g, b = c >> 16 & 255, c >> 8 & 255, c & 255
            elif mode == 1:
                b = v
            elif mode == 2:
                r = v
            else:
                g = v
            out.append(r << 16 | g << 8 | b)
    return out


def make_source():
    w, h, rnd = 37, 21, Lcg(7)
    px = []
    for y in range(h):
        for x in range(w):
            r = (x * 255 // (w - 1)) ^ rnd.next(8)
            g = (y * 255 // (h - 1)) ^ rnd.next(8)
            b = ((x + y) * 4 + rnd.next(64)) & 255
            px.append(r << 16 | g << 8 | b)
    write_ppm("src.ppm", w, h, px)
    return w, h, px


def make_ilbm(w, h):
    for n in (2, 16, 256):
        run(["pnmquant", str(n), "src.ppm"], "q%d.ppm" % n)
    run(["ppmtoilbm", "-compress", "q2.ppm"], "ilbm_1plane.iff")
    run(["ppmtoilbm", "-nocompress", "q16.ppm"], "ilbm_4planes_raw.iff")
    run(["ppmtoilbm", "-compress", "q256.ppm"], "ilbm_8planes.iff")
    run(["ppmtoilbm", "-24force", "-compress", "src.ppm"], "ilbm_24planes.iff")
    run(["ppmtoilbm", "-24force", "-nocompress", "src.ppm"], "ilbm_24planes_raw.iff")
    run(["ppmtoilbm", "-ham6", "src.ppm"], "ilbm_ham6_netpbm.iff")
    run(["ilbmtoppm", "ilbm_ham6_netpbm.iff"], "ilbm_ham6_netpbm.ppm")

    rnd = Lcg(11)
    # HAM6 and HAM8 with every kind of code, against the model.
    for bits, name in ((6, "ham6"), (8, "ham8")):
        pal = [rnd.next(1 << 24) for _ in range(1 << (bits - 2))]
        idx = [rnd.next(1 << bits) for _ in range(w * h)]
        open("ilbm_%s.iff" % name, "wb").write(ilbm(w, h, bits, idx, pal, camg=0x800))
        write_ppm("ilbm_%s.ppm" % name, w, h, ham_model(idx, w, h, pal + [0] * 256, bits))
    # Extra half-brite: 6 planes, 32 CMAP entries.
    pal = [rnd.next(1 << 24) for _ in range(32)]
    idx = [rnd.next(64) for _ in range(w * h)]
    full = pal + [(c >> 1) & 0x7F7F7F for c in pal]
    open("ilbm_ehb.iff", "wb").write(ilbm(w, h, 6, idx, pal, camg=0x80 | 0x4))
    write_ppm("ilbm_ehb.ppm", w, h, [full[i] for i in idx])
    # A mask plane after each row, a CMAP shorter than the indices used (the
    # missing entries are black), no CAMG.
    pal = [rnd.next(1 << 24) for _ in range(20)]
    idx = [rnd.next(32) for _ in range(w * h)]
    masks = [bytes(rnd.next(256) for _ in range((w + 15) // 16 * 2)) for _ in range(h)]
    open("ilbm_mask_shortcmap.iff", "wb").write(ilbm(w, h, 5, idx, pal, masking=1, mask_rows=masks))
    full = pal + [0] * 236
    write_ppm("ilbm_mask_shortcmap.ppm", w, h, [full[i] for i in idx])
    # No CAMG, but pixel data that reads "CAMG" followed by a HAM mode word:
    # a search through the BODY would switch the picture to HAM.
    ww, hh = 96, 2
    pal = [rnd.next(1 << 24) for _ in range(256)]
    planes_row = b"CAMG\0\0\0\4\0\0\x08\0"
    idx = [0] * (ww * hh)
    parts = bmhd(ww, hh, 8, 0, 0) + cmap(pal)
    body = bytearray()
    for y in range(hh):
        for k in range(8):
            body += planes_row
    parts += chunk(b"BODY", bytes(body))
    open("ilbm_camg_in_body.iff", "wb").write(b"FORM" + struct.pack(">I", 4 + len(parts)) + b"ILBM" + parts)
    for y in range(hh):
        for x in range(ww):
            bit = planes_row[x >> 3] >> (7 - (x & 7)) & 1
            idx[y * ww + x] = 0xFF if bit else 0
    write_ppm("ilbm_camg_in_body.ppm", ww, hh, [pal[i] for i in idx])


# --------------------------------------------------------------------- BMP

def make_bmp(w, h):
    for bpp, src in ((1, "q2.ppm"), (4, "q16.ppm"), (8, "q256.ppm"), (24, "src.ppm")):
        run(["ppmtobmp", "-bpp", str(bpp), src], "bmp_%dbpp.bmp" % bpp)
    run([CONVERT, "q256.ppm", "-type", "Palette", "-compress", "RLE", "BMP3:bmp_rle8.bmp"])
    run([CONVERT, "q16.ppm", "-type", "Palette", "BMP:bmp_v5_palette.bmp"])
    run([CONVERT, "src.ppm", "-alpha", "on", "BMP:bmp_32bpp.bmp"])
    # Run-length escapes by hand: 6 x 5, runs, an odd literal with its pad,
    # a move, an end of row and an early end of picture.
    pal = [0x102030, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF]
    rle = bytes([3, 1, 0, 3, 2, 3, 4, 0,   # row 0: 1 1 1, then an odd literal 2 3 4 and its pad
                 0, 0,                      # end of row 0
                 2, 4, 0, 0,                # row 1: 4 4, the rest 0
                 0, 2, 4, 1,                # move 4 right and 1 down: row 2 stays 0, row 3 from x 4
                 5, 3,                      # a run of 5 cut at the row buffer's end (8)
                 0, 0,                      # end of row 3
                 0, 1])                     # end of picture: row 4 stays 0
    pal_bytes = b"".join(struct.pack("<BBBB", c & 255, c >> 8 & 255, c >> 16 & 255, 0) for c in pal)
    off = 14 + 40 + len(pal_bytes)
    info = struct.pack("<IiiHHIIiiII", 40, 6, 5, 1, 8, 1, len(rle), 2835, 2835, len(pal), 0)
    data = b"BM" + struct.pack("<IHHI", off + len(rle), 0, 0, off) + info + pal_bytes + rle
    open("bmp_rle8_escapes.bmp", "wb").write(data)
    rows = [[1, 1, 1, 2, 3, 4], [4, 4, 0, 0, 0, 0], [0] * 6, [0, 0, 0, 0, 3, 3], [0] * 6]
    px = [pal[i] for r in reversed(rows) for i in r]
    write_ppm("bmp_rle8_escapes.ppm", 6, 5, px)


# -------------------------------------------------------------------- PNG

def png_chunk(name, data):
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", zlib.crc32(name + data))


def png(w, h, colour_type, depth, rows, extra=b""):
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0)) +
            extra + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def make_platform(w, h, px):
    run(["pnmtopng", "src.ppm"], "png_rgb.png")
    run(["pnmtopng", "q16.ppm"], "png_palette.png")
    run(["pnmtotiff", "src.ppm"], "tiff_rgb.tif")
    run(["pamtogif", "q256.ppm"], "gif_still.gif")
    run(["pnmtojpeg", "-quality=95", "src.ppm"], "jpeg_jfif.jpg")
    run(["jpegtopnm", "jpeg_jfif.jpg"], "jpeg_jfif.ppm")
    # The same JPEG without its APP0 (JFIF) segment.
    j = open("jpeg_jfif.jpg", "rb").read()
    assert j[2:4] == b"\xff\xe0"
    seg = struct.unpack(">H", j[4:6])[0]
    open("jpeg_no_jfif.jpg", "wb").write(j[:2] + j[4 + seg:])
    # RGBA with straight alpha and a 16-bit-per-channel RGB picture.
    rows = [bytes(c for x in range(w) for c in (px[y * w + x] >> 16 & 255, px[y * w + x] >> 8 & 255,
                                                 px[y * w + x] & 255, (x * 7 + y * 11) & 255)) for y in range(h)]
    open("png_rgba.png", "wb").write(png(w, h, 6, 8, rows))
    rows = [bytes(c for x in range(w) for v in (px[y * w + x] >> 16 & 255, px[y * w + x] >> 8 & 255,
                                                 px[y * w + x] & 255) for c in (v, (v * 7) & 255)) for y in range(h)]
    open("png_rgb16.png", "wb").write(png(w, h, 2, 16, rows))


# ------------------------------------------------- transparency (stills)

# The small pictures of the transparency tests: 5 x 3, index (x + 2y) % 4
# into TRANS_PALETTE; the tests compute the same model.
TRANS_W, TRANS_H = 5, 3
TRANS_PALETTE = [0xFF0000, 0x00FF00, 0x0000FF, 0x808080]


def trans_index(x, y):
    return (x + 2 * y) % 4


def make_transparency():
    w, h = TRANS_W, TRANS_H
    idx = [[trans_index(x, y) for x in range(w)] for y in range(h)]
    plte = png_chunk(b"PLTE", b"".join(struct.pack("BBB", c >> 16, c >> 8 & 255, c & 255) for c in TRANS_PALETTE))
    rows = [bytes(r) for r in idx]
    # Palette PNGs: one fully transparent entry (1), and graded entries
    # (0 opaque, 1 alpha 0, 2 alpha 128; 3 not listed, opaque).
    open("png_palette_key.png", "wb").write(png(w, h, 3, 8, rows, plte + png_chunk(b"tRNS", b"\xff\x00")))
    open("png_palette_trns.png", "wb").write(png(w, h, 3, 8, rows, plte + png_chunk(b"tRNS", b"\xff\x00\x80")))
    # RGB and grey PNGs with a transparent value (the colour of index 1, and
    # grey 85 = index 1 of the greys 0, 85, 170, 255).
    rgb = [bytes(c for i in r for c in (TRANS_PALETTE[i] >> 16, TRANS_PALETTE[i] >> 8 & 255, TRANS_PALETTE[i] & 255))
           for r in idx]
    open("png_rgb_trns.png", "wb").write(png(w, h, 2, 8, rgb, png_chunk(b"tRNS", struct.pack(">HHH", 0, 255, 0))))
    grey = [bytes(85 * i for i in r) for r in idx]
    open("png_grey_trns.png", "wb").write(png(w, h, 0, 8, grey, png_chunk(b"tRNS", struct.pack(">H", 85))))
    # GIFs on a 9 x 7 screen with the image at (3, 2), background index 3:
    # with transparent index 1, and without transparency.
    for name, gce in (("gif_transparent.gif", b"\x21\xf9\x04\x01\x00\x00\x01\x00"), ("gif_offset.gif", b"")):
        data = (b"GIF89a" + struct.pack("<HHBBB", 9, 7, 0x81, 3, 0) + gif_palette(TRANS_PALETTE, 4) + gce +
                b"\x2c" + struct.pack("<HHHHB", 3, 2, w, h, 0) + lzw([i for r in idx for i in r], 2) + b"\x3b")
        open(name, "wb").write(data)
    # TIFFs with associated and unassociated alpha, from straight RGBA: the
    # colour of the index, alpha 255, 0, 128, 200 by index.
    alphas = [255, 0, 128, 200]
    rgba = bytes(c for r in idx for i in r
                 for c in (TRANS_PALETTE[i] >> 16, TRANS_PALETTE[i] >> 8 & 255, TRANS_PALETTE[i] & 255, alphas[i]))
    for kind in ("associated", "unassociated"):
        run([CONVERT, "-size", "%dx%d" % (w, h), "-depth", "8", "rgba:-", "-define", "tiff:alpha=" + kind,
             "-compress", "none", "tiff_alpha_%s.tif" % kind[:5]], inp=rgba)


# -------------------------------------------------------------- GIF anims

def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    nxt, size = end + 1, min_size + 1
    codes = [(clear, size)]
    s = b""
    for i in indices:
        t = s + bytes([i])
        if t in table:
            s = t
            continue
        codes.append((table[s], size))
        if nxt < 4096:
            table[t] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            codes.append((clear, size))
            table = {bytes([k]): k for k in range(clear)}
            nxt, size = end + 1, min_size + 1
        s = bytes([i])
    codes.append((table[s], size))
    codes.append((end, size))
    acc = bits = 0
    out = bytearray()
    for code, n in codes:
        acc |= code << bits
        bits += n
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + out[i:i + 255] for i in range(0, len(out), 255))
    return bytes([min_size]) + blocks + b"\0"


def gif_palette(colours, n):
    return b"".join(struct.pack("BBB", c >> 16 & 255, c >> 8 & 255, c & 255) for c in (colours + [0] * n)[:n])


def make_gif_anims():
    rnd = Lcg(23)
    W, H = 20, 14
    gpal = [0x000000, 0xFF00FF, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0x808080, 0xFFFFFF]
    lpal = [rnd.next(1 << 24) for _ in range(16)]
    # frames: (left, top, w, h, gce or None, local palette or None, interlaced)
    # gce = (disposal, delay, transparent or -1)
    frames = [
        (0, 0, W, H, (1, 7, -1), None, False),
        (3, 2, 8, 6, (2, 12, 1), None, False),
        (6, 5, 9, 7, (3, 0, 4), None, False),
        (1, 1, 4, 3, None, None, False),          # no control block: no transparency, no disposal
        (15, 10, 10, 8, (1, 3, -1), None, False),  # reaches past the screen: clipped
        (2, 3, 11, 9, (0, 5, -1), lpal, True),    # interlaced, local palette
    ]
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", W, H, 0x80 | 0x70 | 2, 6, 0) + gif_palette(gpal, 8))
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    canvas = [gpal[6]] * (W * H)
    expected = []
    for n, (l, t, w, h, gce, pal, inter) in enumerate(frames):
        colours = pal if pal else gpal
        ncol = len(colours)
        idx = [rnd.next(ncol) for _ in range(w * h)]
        disposal, delay, tr = gce if gce else (0, 0, -1)
        if gce:
            out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, disposal << 2 | (1 if tr >= 0 else 0), delay,
                               max(tr, 0), 0)
        packed = (0x80 | 3) if pal else 0
        if inter:
            packed |= 0x40
        out += b"\x2c" + struct.pack("<HHHHB", l, t, w, h, packed)
        if pal:
            out += gif_palette(pal, 16)
        rows = list(range(h))
        if inter:
            rows = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
        out += lzw([idx[y * w + x] for y in rows for x in range(w)], 4 if pal else 3)
        if gce and disposal == 3:
            backup = list(canvas)
        for y in range(h):
            for x in range(w):
                if l + x < W and t + y < H and idx[y * w + x] != tr:
                    canvas[(t + y) * W + l + x] = colours[idx[y * w + x]]
        expected += canvas
        if disposal == 2:
            fill = colours[tr if tr >= 0 else 6]
            for y in range(t, min(t + h, H)):
                for x in range(l, min(l + w, W)):
                    canvas[y * W + x] = fill
        elif disposal == 3:
            canvas = backup
    out += b"\x3b"
    open("gif_anim_disposal.gif", "wb").write(out)
    write_ppm("gif_anim_disposal.ppm", W, H * len(frames), expected)

    # Three opaque full frames through ImageMagick, and its own composition.
    frame_files = []
    for k in range(3):
        px = [gpal[(x // 3 + y // 2 + k) % 8] for y in range(12) for x in range(18)]
        write_ppm("im_f%d.ppm" % k, 18, 12, px)
        frame_files.append("im_f%d.ppm" % k)
    run([CONVERT, "-delay", "7", "-loop", "0", "-dispose", "None"] + frame_files + ["gif_anim_imagemagick.gif"])
    stack = []
    for k in range(3):
        stack += read_ppm(frame_files[k])[2]
        os.remove(frame_files[k])
    write_ppm("gif_anim_imagemagick.ppm", 18, 36, stack)


# -------------------------------------------------------------- IFF ANIM

def op5_plane(ref, tgt, bpr, h, xor):
    out = bytearray()
    changed = False
    for col in range(bpr):
        ops, y = [], 0
        while y < h:
            if ref[y][col] == tgt[y][col]:
                n = 0
                while y < h and n < 127 and ref[y][col] == tgt[y][col]:
                    y, n = y + 1, n + 1
                if y < h:
                    ops.append(bytes([n]))
                continue
            vals = []
            while y < h and len(vals) < 127 and ref[y][col] != tgt[y][col]:
                vals.append(tgt[y][col] ^ ref[y][col] if xor else tgt[y][col])
                y += 1
            changed = True
            if len(vals) >= 3 and len(set(vals)) == 1:
                ops.append(bytes([0, len(vals), vals[0]]))
            else:
                ops.append(bytes([0x80 | len(vals)]) + bytes(vals))
        out += bytes([len(ops)]) + b"".join(ops)
    return bytes(out) if changed else None


def dlta(refs, tgts, bpr, h, xor):
    offsets, data = [0] * 16, bytearray()
    for k in range(len(tgts)):
        plane = op5_plane(refs[k], tgts[k], bpr, h, xor)
        if plane is not None:
            offsets[k] = 64 + len(data)
            data += plane
    return struct.pack(">16I", *offsets) + bytes(data)


def anhd(op, reltime, interleave):
    return chunk(b"ANHD", struct.pack(">BBHHhhIIBBI16x", op, 0, 0, 0, 0, 0, 0, reltime, interleave, 0, 0))


def make_iff_anim(name, xor, dpan, nframes=7):
    w, h, nplanes, rnd = 29, 11, 4, Lcg(31 + xor)
    pal = [rnd.next(1 << 24) for _ in range(16)]
    frames = [[rnd.next(16) for _ in range(w * h)]]
    for k in range(1, nframes):
        f = list(frames[-1])
        for _ in range(25):
            x0, y0 = rnd.next(w), rnd.next(h)
            for y in range(y0, min(h, y0 + rnd.next(5) + 1)):
                for x in range(x0, min(w, x0 + rnd.next(9) + 1)):
                    f[y * w + x] = rnd.next(16)
        frames.append(f)
    planes = [to_planes(f, w, h, nplanes) for f in frames]
    bpr = (w + 15) // 16 * 2
    first = bmhd(w, h, nplanes) + cmap(pal) + anhd(0, 4, 0)
    if dpan:
        first += chunk(b"DPAN", struct.pack(">HHI", 4, nframes, 0))
    first += chunk(b"BODY", body_bytes(planes[0], h, 1))
    forms = [b"FORM" + struct.pack(">I", 4 + len(first)) + b"ILBM" + first]
    palettes = [pal]
    new_pal = list(pal)
    for k in range(1, nframes):
        ref = planes[k - 1] if xor else planes[max(k - 2, 0)]
        body = anhd(5, k + 1, 1 if xor else 0)
        if k == 3:
            new_pal = [rnd.next(1 << 24) for _ in range(16)]
            body += cmap(new_pal)
        palettes.append(new_pal)
        body += chunk(b"DLTA", dlta(ref, planes[k], bpr, h, xor))
        forms.append(b"FORM" + struct.pack(">I", 4 + len(body)) + b"ILBM" + body)
    inner = b"ANIM" + b"".join(forms)
    open(name + ".anim", "wb").write(b"FORM" + struct.pack(">I", len(inner)) + inner)
    stack = []
    for k in range(nframes):
        stack += [palettes[k][i] for i in frames[k]]
    write_ppm(name + ".ppm", w, h * nframes, stack)


def main():
    w, h, px = make_source()
    make_ilbm(w, h)
    make_bmp(w, h)
    make_platform(w, h, px)
    make_gif_anims()
    make_transparency()
    make_iff_anim("anim_op5", xor=False, dpan=True)
    make_iff_anim("anim_op5_xor", xor=True, dpan=False)


if __name__ == "__main__":
    main()

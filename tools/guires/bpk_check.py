#!/usr/bin/env python3
"""bpk_check.py - reads image packages (and bitmap fonts) on its own.

A reader written apart from the GUI toolkit's, from the format alone, used
to check the packages the resource tool writes:

  bpk_check.py PACKAGE --verify        checks the whole file; exit 1 on a fault
  bpk_check.py PACKAGE --digest        "name format width height x y sha256" per image
  bpk_check.py PACKAGE --png DIR NAME  writes NAME (an image) as DIR/NAME.png

Layout (little-endian): header {u32 tag, u32 count, u32 data base}, then
count entries of 88 bytes {u32, char name[64], u32 flags, u16 width,
u16 height, u32 offset, u32 length, u16 x, u16 y}, sorted by name without
regard to case. flags & 0xF is the pixel format (0 RGB565, 1 ARGB4444,
2 ARGB8888, 4 RGB565 with an 8-bit alpha), flags & 0x8000 marks run-length
data: a byte b >= 0x80 repeats the next literal run (b & 0x7F) + 1 times and
the byte after it is the run's length byte; otherwise b is the length byte;
L + 1 literal bytes follow.
"""
import hashlib
import os
import struct
import sys
import zlib

BPP = {0: 2, 1: 2, 2: 4, 3: 2, 4: 4}


class Fault(Exception):
    pass


def rle_decode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        i += 1
        repeat = 1
        if b >= 0x80:
            repeat = (b & 0x7F) + 1
            if i >= len(data):
                raise Fault("repeat byte at the end of the stream")
            run = data[i] + 1
            i += 1
        else:
            run = b + 1
        if i + run > len(data):
            raise Fault("literal run past the end of the stream")
        out += data[i:i + run] * repeat
        i += run
    return bytes(out)


def read_package(path):
    with open(path, "rb") as f:
        blob = f.read()
    if len(blob) < 12:
        raise Fault("shorter than its header")
    _tag, count, base = struct.unpack_from("<III", blob, 0)
    if 12 + 88 * count > len(blob):
        raise Fault("directory runs past the end of the file")
    images = []
    for i in range(count):
        off = 12 + 88 * i
        raw_name = blob[off + 4:off + 68]
        if b"\0" not in raw_name:
            raise Fault("entry %d: name without its terminator" % i)
        name = raw_name.split(b"\0", 1)[0].decode("utf-8")
        flags, w, h, doff, dlen, x, y = struct.unpack_from("<IHHIIHH", blob, off + 68)
        fmt = flags & 0xF
        if fmt not in BPP or fmt == 3:
            raise Fault("%s: pixel format %d" % (name, fmt))
        start = base + doff
        if start + dlen > len(blob):
            raise Fault("%s: data past the end of the file" % name)
        stored = blob[start:start + dlen]
        pixels = rle_decode(stored) if flags & 0x8000 else stored
        need = w * h * BPP[fmt]
        if len(pixels) != need:
            raise Fault("%s: %d bytes of pixels, %d expected" % (name, len(pixels), need))
        images.append((name, fmt, w, h, x, y, pixels))
    names = [im[0].lower() for im in images]
    if names != sorted(names):
        raise Fault("directory not sorted by name")
    if len(set(names)) != len(names):
        raise Fault("two entries with one name")
    return images


def to_rgba(fmt, w, h, pixels):
    out = bytearray()
    for i in range(w * h):
        if fmt == 2:
            b, g, r, a = pixels[i * 4:i * 4 + 4]
        elif fmt == 4:
            v = struct.unpack_from("<I", pixels, i * 4)[0]
            a = (v >> 16) & 0xFF
            r, g, b = ((v >> 11) & 0x1F) << 3, ((v >> 5) & 0x3F) << 2, (v & 0x1F) << 3
        elif fmt == 0:
            v = struct.unpack_from("<H", pixels, i * 2)[0]
            a = 255
            r, g, b = ((v >> 11) & 0x1F) << 3, ((v >> 5) & 0x3F) << 2, (v & 0x1F) << 3
        else:
            v = struct.unpack_from("<H", pixels, i * 2)[0]
            a, r, g, b = ((v >> 12) & 0xF) * 17, ((v >> 8) & 0xF) * 17, ((v >> 4) & 0xF) * 17, (v & 0xF) * 17
        out += bytes((r, g, b, a))
    return bytes(out)


def write_png(path, w, h, rgba):
    raw = b"".join(b"\0" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        images = read_package(argv[1])
    except (Fault, OSError, UnicodeDecodeError, struct.error) as e:
        print("bpk_check: %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    if argv[2] == "--verify":
        print("bpk_check: %s: %d images, sound" % (argv[1], len(images)))
        return 0
    if argv[2] == "--digest":
        for name, fmt, w, h, x, y, pixels in images:
            print(name, fmt, w, h, x, y, hashlib.sha256(pixels).hexdigest())
        return 0
    if argv[2] == "--png" and len(argv) >= 5:
        wanted = set(argv[4:])
        for name, fmt, w, h, _x, _y, pixels in images:
            if name in wanted:
                out = os.path.join(argv[3], name.replace("/", "_") + ".png")
                write_png(out, w, h, to_rgba(fmt, w, h, pixels))
                wanted.discard(name)
        if wanted:
            print("bpk_check: not in the package: %s" % " ".join(sorted(wanted)), file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

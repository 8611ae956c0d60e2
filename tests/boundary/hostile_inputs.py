#!/usr/bin/env python3
"""Writes small files that decode to huge hostile contents, independently of
the library: a 32 MiB string or number inside compressed JSON formats, and a
Schematic whose Blocks array inflates to 32 MiB of real bytes.

Usage: python3 hostile_inputs.py <output folder>
"""
import gzip
import os
import struct
import sys
import zlib

HUGE = 32 << 20
PIECE = 1 << 20
# The FuHong V5 rune key; the cipher of a run repeats every 33 runes.
FUHONG_KEY = [0x4B, 0x6F, 0x72, 0x76, 0x65, 0x6C, 0x46, 0x48, 0x76, 0x35, 0x21]
FUHONG_PERIOD = 33


def compressed(pieces, wrap):
    """Streams the pieces through one compressor; wrap is zlib's wbits."""
    packer = zlib.compressobj(1, zlib.DEFLATED, wrap)
    out = [packer.compress(piece) for piece in pieces]
    out.append(packer.flush())
    return b"".join(out)


def with_run(head, unit, tail):
    """head, HUGE bytes of unit repeated, tail: as pieces of about 1 MiB."""
    yield head
    run = unit * (PIECE // len(unit))
    for _ in range(HUGE // len(run)):
        yield run
    yield tail


def fuhong_cipher(text, start):
    return "".join(chr((ord(ch) ^ FUHONG_KEY[(start + i) % 11]) + (start + i) % 3) for i, ch in enumerate(text))


def fuhong_pieces(head, unit, tail):
    """The enciphered runes of head, HUGE runes of unit, tail, as UTF-8 pieces."""
    yield fuhong_cipher(head, 0).encode()
    at = len(head)
    # One piece is a whole number of cipher periods, so every piece enciphers alike.
    per_piece = PIECE - PIECE % FUHONG_PERIOD
    piece = fuhong_cipher(unit * per_piece, at).encode()
    for _ in range(HUGE // per_piece):
        yield piece
    at += HUGE // per_piece * per_piece
    yield fuhong_cipher(tail, at).encode()


def nbt_tag(kind, name):
    encoded = name.encode()
    return struct.pack(">bH", kind, len(encoded)) + encoded


def schematic_pieces():
    head = nbt_tag(10, "Schematic")
    for axis, extent in (("Width", 1024), ("Height", 64), ("Length", 1024)):
        head += nbt_tag(2, axis) + struct.pack(">h", extent)
    yield head + nbt_tag(7, "Blocks") + struct.pack(">i", HUGE)
    zeros = bytes(PIECE)
    for _ in range(HUGE // PIECE):
        yield zeros
    yield nbt_tag(7, "Data") + struct.pack(">i", HUGE) + b"\0" * 16


def main():
    out = sys.argv[1]
    files = {
        "long_string.reb": compressed(with_run(b'[[0,0,0,0,0,"', b"a", b'"],["minecraft:stone"]]'), 15),
        "long_number.reb": compressed(with_run(b"[[0,0,0,0,1", b"0", b'],["minecraft:stone"]]'), 15),
        "long_string.building": compressed(
            with_run(b'{"namespaces":["minecraft:', b"b", b'"],"chunkedBlocks":[]}'), 15),
        "long_string.fhbuild": compressed(
            fuhong_pieces('{"BlocksList":["minecraft:', "c", '"],"FuHongBuild":[]}'), 15),
        "bomb.schematic": compressed(schematic_pieces(), 31),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

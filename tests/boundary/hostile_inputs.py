#!/usr/bin/env python3
"""Writes small files that decode to huge hostile contents, independently of
the library: a 32 MiB string or number inside compressed JSON formats, and a
Schematic whose Blocks array inflates to 32 MiB of real bytes. Then files
that repeat one record many times: AxiomBP regions over one place, GangBan
deltas, BDX chests, IBImport command-block settings at one block, fills of
one box, BDX blocks far apart and a RunAway list of one cell.

Usage: python3 hostile_inputs.py <output folder>
"""
import gzip
import os
import struct
import subprocess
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


def nbt_named(kind, name, payload):
    return nbt_tag(kind, name) + payload


def nbt_string_payload(text):
    encoded = text.encode()
    return struct.pack(">H", len(encoded)) + encoded


def axiombp_region():
    """One 16^3 region, stone and air alternating along x."""
    palette = struct.pack(">bi", 10, 2)
    for name in ("minecraft:air", "minecraft:stone"):
        palette += nbt_named(8, "Name", nbt_string_payload(name)) + b"\0"
    # Four-bit indices, sixteen to a long: 0x1010... puts stone at every odd x.
    data = struct.pack(">i", 256) + struct.pack(">q", 0x1010101010101010) * 256
    states = nbt_named(9, "palette", palette) + nbt_named(12, "data", data) + b"\0"
    coordinates = b"".join(nbt_named(3, axis, struct.pack(">i", 0)) for axis in "XYZ")
    return coordinates + nbt_named(10, "BlockStates", states) + b"\0"


def axiombp_repeated(regions):
    """A blueprint whose block data lists the same region `regions` times."""
    region = axiombp_region()
    body = nbt_tag(10, "") + nbt_tag(9, "BlockRegion") + struct.pack(">bi", 10, regions)
    block_data = gzip.compress(body + region * regions + b"\0", 6)
    parts = b"".join(struct.pack(">I", len(part)) + part for part in (b"", b"", block_data))
    return struct.pack(">I", 0x0AE5BB36) + parts


def gangban_deltas(count):
    """A V7 stream of `count` stone blocks, each one step along x from the last."""
    return compressed([b"[" + b"[1,0,0,1,0]," * count + b'["minecraft:air","minecraft:stone"]]'], 15)


def brotli_bdx(decoded):
    packed = subprocess.run(["brotli", "-c", "-q", "9"], input=decoded, stdout=subprocess.PIPE, check=True).stdout
    return b"BD@" + packed


BDX_HEAD = b"BDX\0\0" + b"\x01minecraft:chest\0" + b"\x01[]\0"


def bdx_chests(count, name_bytes):
    """`count` chests along z, each with a custom name of `name_bytes` bytes
    in its little-endian NBT."""
    name = b"a" * name_bytes
    entity = b"\x0a\0\0" + b"\x08" + struct.pack("<H", 10) + b"CustomName" + struct.pack("<H", len(name)) + name + b"\0"
    chest = b"\x29" + struct.pack(">HHH", 0, 1, 0) + entity + b"\x12"
    return brotli_bdx(BDX_HEAD + chest * count + b"\x58")


def bdx_far_apart(dx, dz):
    """Two chests, the second dx blocks along x and dz along z from the first."""
    place = b"\x05" + struct.pack(">HH", 0, 1)
    moves = b"\x15" + struct.pack(">i", dx) + b"\x19" + struct.pack(">i", dz)
    return brotli_bdx(BDX_HEAD + place + moves + place + b"\x58")


def ibimport(script, settings):
    """An IBImport file of a script segment and a settings segment, each XOR-ed with its key."""
    out = bytearray(b"IBImport ")
    for key, data in ((0x21, script), (0x42, settings)):
        length = len(data)
        while length >= 0x80:
            out.append(length & 0x7F | 0x80)
            length >>= 7
        out.append(length)
        out.append(key)
        out += bytes(b ^ key for b in data)
    return bytes(out)


def ibimport_settings_at_one_block(count):
    one = b'{"posX":"0","posY":"0","posZ":"0","CommandMessage":"say hi"}'
    return ibimport(b"setblock 0 0 0 command_block", b"[" + b",".join([one] * count) + b"]")


def fills_of_one_box(count, x, y, z):
    return (f"fill 0 0 0 {x - 1} {y - 1} {z - 1} stone\n" * count).encode()


def repeated_records():
    """The round-two files, each a small fraction of the reported size: what
    they test is that repeats cost what they leave, not their number."""
    return {
        "repeated_regions.bp": axiombp_repeated(201),
        "dense_deltas.reb": gangban_deltas(100000),
        "many_chests.bdx": bdx_chests(3000, 2048),
        "settings_at_one_block.ibimport": ibimport_settings_at_one_block(20000),
        "wide_fills.mcfunction": fills_of_one_box(200, 512, 256, 512),
        "cube_fills.mcfunction": fills_of_one_box(20000, 64, 64, 64),
        "cube_fills.ibimport": ibimport(fills_of_one_box(20000, 64, 64, 64), b"[]"),
        "far_x.bdx": bdx_far_apart(1 << 30, 0),
        "far_xz.bdx": bdx_far_apart(1 << 24, 1 << 24),
        "repeated_cell.json": b"[" + b",".join([b'{"name":"minecraft:stone","x":0,"y":0,"z":0}'] * 10000) + b"]",
    }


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
        **repeated_records(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

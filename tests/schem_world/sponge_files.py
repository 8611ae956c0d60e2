#!/usr/bin/python3
"""Writes small Sponge Schem files (versions 1, 2 and 3) and MCEdit Schematic
files with Python's struct and gzip, without the library.

usage: sponge_files.py chests OUT
         4x1x4 version 2: a chest at (0, 0, 0) holding 5 diamonds and one
         at (3, 0, 3) holding 1
       sponge_files.py stone VERSION WIDTH HEIGHT LENGTH OUT
         a box of stone
       sponge_files.py stone-schematic WIDTH HEIGHT LENGTH OUT
         a box of stone in the MCEdit layout
       sponge_files.py chest-grid CHUNKS_X CHUNKS_Z OUT
         version 2, one block high and CHUNKS_X by CHUNKS_Z chunks of air
         with a chest of 7 diamonds at (16i + 1, 0, 16j + 1) in each
       sponge_files.py campfires VERSION OUT
         1x41x9 of air with a campfire at (0, 11, 3); the block entities list
         it and another campfire at (5, 11, 9), outside the blocks
"""
import gzip
import struct
import sys

BYTE, SHORT, INT, BYTE_ARRAY, STRING, LIST, COMPOUND, INT_ARRAY = 1, 2, 3, 7, 8, 9, 10, 11

CHEST = "minecraft:chest[facing=north,type=single,waterlogged=false]"
CAMPFIRE = "minecraft:campfire[facing=north,lit=true,signal_fire=false,waterlogged=false]"


def text(value):
    data = value.encode()
    return struct.pack(">H", len(data)) + data


def tag(kind, name, payload):
    return bytes([kind]) + text(name) + payload


def i32(value):
    return struct.pack(">i", value)


def compounds(name, bodies):
    return tag(LIST, name, bytes([COMPOUND]) + i32(len(bodies)) + b"".join(body + b"\0" for body in bodies))


def varints(values):
    out = bytearray()
    for value in values:
        while value >= 0x80:
            out.append(value & 0x7F | 0x80)
            value >>= 7
        out.append(value)
    return bytes(out)


def block_entity(version, pos, kind, fields):
    """Version 3 keeps the fields under Data; earlier ones beside Pos and Id."""
    head = tag(INT_ARRAY, "Pos", i32(3) + b"".join(i32(v) for v in pos)) + tag(STRING, "Id", text(kind))
    if version == 3:
        return head + tag(COMPOUND, "Data", fields + b"\0")
    return head + fields


def sponge(path, version, size, palette, cells, entities=()):
    """cells: palette indices, x fastest, then z, then y."""
    width, height, length = size
    palette_tags = b"".join(tag(INT, name, i32(i)) for i, name in enumerate(palette)) + b"\0"
    data = varints(cells)
    listed = [block_entity(version, *entity) for entity in entities]
    body = tag(INT, "Version", i32(version)) + tag(INT, "DataVersion", i32(3578))
    body += tag(SHORT, "Width", struct.pack(">h", width)) + tag(SHORT, "Height", struct.pack(">h", height))
    body += tag(SHORT, "Length", struct.pack(">h", length))
    if version == 3:
        blocks = tag(COMPOUND, "Palette", palette_tags) + tag(BYTE_ARRAY, "Data", i32(len(data)) + data)
        if listed:
            blocks += compounds("BlockEntities", listed)
        body += tag(COMPOUND, "Blocks", blocks + b"\0")
        document = tag(COMPOUND, "", tag(COMPOUND, "Schematic", body + b"\0") + b"\0")
    else:
        body += tag(INT, "PaletteMax", i32(len(palette))) + tag(COMPOUND, "Palette", palette_tags)
        body += tag(BYTE_ARRAY, "BlockData", i32(len(data)) + data)
        if listed:
            body += compounds("TileEntities" if version == 1 else "BlockEntities", listed)
        document = tag(COMPOUND, "Schematic", body + b"\0")
    with open(path, "wb") as out:
        out.write(gzip.compress(document))


def diamonds(count):
    item = tag(BYTE, "Slot", bytes([0])) + tag(STRING, "id", text("minecraft:diamond")) + tag(BYTE, "Count", bytes([count]))
    return compounds("Items", [item])


def chests(path):
    cells = [0] * 16
    cells[0] = cells[15] = 1
    entities = [((0, 0, 0), "minecraft:chest", diamonds(5)), ((3, 0, 3), "minecraft:chest", diamonds(1))]
    sponge(path, 2, (4, 1, 4), ["minecraft:air", CHEST], cells, entities)


def stone(path, version, width, height, length):
    sponge(path, version, (width, height, length), ["minecraft:stone"], [0] * (width * height * length))


def stone_schematic(path, width, height, length):
    volume = width * height * length
    body = tag(SHORT, "Width", struct.pack(">h", width)) + tag(SHORT, "Height", struct.pack(">h", height))
    body += tag(SHORT, "Length", struct.pack(">h", length)) + tag(STRING, "Materials", text("Alpha"))
    body += tag(BYTE_ARRAY, "Blocks", i32(volume) + bytes([1]) * volume)
    body += tag(BYTE_ARRAY, "Data", i32(volume) + bytes(volume))
    body += compounds("Entities", []) + compounds("TileEntities", [])
    with open(path, "wb") as out:
        out.write(gzip.compress(tag(COMPOUND, "Schematic", body + b"\0")))


def chest_grid(path, chunks_x, chunks_z):
    width, length = 16 * chunks_x, 16 * chunks_z
    cells = [0] * (width * length)
    entities = []
    for i in range(chunks_x):
        for j in range(chunks_z):
            x, z = 16 * i + 1, 16 * j + 1
            cells[z * width + x] = 1
            entities.append(((x, 0, z), "minecraft:chest", diamonds(7)))
    sponge(path, 2, (width, 1, length), ["minecraft:air", CHEST], cells, entities)


def campfires(path, version):
    width, height, length = 1, 41, 9
    cells = [0] * (width * height * length)
    cells[(11 * length + 3) * width + 0] = 1
    lit = tag(BYTE, "Lit", bytes([1]))
    entities = [((0, 11, 3), "minecraft:campfire", lit), ((5, 11, 9), "minecraft:campfire", lit)]
    sponge(path, version, (width, height, length), ["minecraft:air", CAMPFIRE], cells, entities)


def main(args):
    kind = args[0]
    if kind == "chests":
        chests(args[1])
    elif kind == "stone":
        stone(args[5], int(args[1]), int(args[2]), int(args[3]), int(args[4]))
    elif kind == "stone-schematic":
        stone_schematic(args[4], int(args[1]), int(args[2]), int(args[3]))
    elif kind == "chest-grid":
        chest_grid(args[3], int(args[1]), int(args[2]))
    elif kind == "campfires":
        campfires(args[2], int(args[1]))
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main(sys.argv[1:])

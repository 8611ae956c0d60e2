#!/usr/bin/python3
"""Writes small MCStructure, Litematic and AxiomBP files and reads the blocks a world holds in one
column, both without the library: the structure by struct (little-endian
NBT), the world by the table and log reader of world_blocks.py.

usage: box_cells.py mcstructure OUT SX SY SZ CELLS
         a structure of SX x SY x SZ cells of air; CELLS, a JSON list of
         [x, y, z, index], sets cells to stone (index 1) or to no block
         (index -1, a structure void)
       box_cells.py litematic OUT REGIONS
         a Litematic (gzipped big-endian NBT) of regions each of one block;
         REGIONS, a JSON list of [x, y, z, sx, sy, sz] or [x, y, z, sx, sy,
         sz, name], each region's position, size and block (stone unnamed)
       box_cells.py axiombp OUT SECTIONS
         an AxiomBP blueprint of 16-block sections each of one block;
         SECTIONS, a JSON list of [X, Y, Z, name], X Y Z in units of 16
       box_cells.py column WORLD X Z Y0 Y1
         the layer-0 block names of the column from Y0 up to Y1, one run of
         equal names a line ("Y name" or "Y..Y name"); "none" where the
         world stores no subchunk
       box_cells.py subchunks WORLD CX CZ
         the subchunk Ys the world stores for the chunk, one line
"""
import gzip
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world_blocks import read_database, world_blocks  # noqa: E402

END, INT, STRING, LIST, COMPOUND, LONG_ARRAY = 0, 3, 8, 9, 10, 12
AXIOM_MAGIC = 0x0AE5BB36
STONE_VERSION = 18100737


def text(value, order="<"):
    data = value.encode()
    return struct.pack(order + "H", len(data)) + data


def tag(kind, name, payload, order="<"):
    return bytes([kind]) + text(name, order) + payload


def ints(name, values):
    return tag(LIST, name, bytes([INT]) + struct.pack("<i", len(values)) + b"".join(struct.pack("<i", v) for v in values))


def block_state(name):
    body = tag(STRING, "name", text(name)) + tag(COMPOUND, "states", bytes([END]))
    return body + tag(INT, "version", struct.pack("<i", STONE_VERSION)) + bytes([END])


def mcstructure(path, size, cells):
    sx, sy, sz = size
    primary = [0] * (sx * sy * sz)
    for x, y, z, index in cells:
        # Indices run z fastest, then y, then x.
        primary[(x * sy + y) * sz + z] = index
    layers = bytes([LIST]) + struct.pack("<i", 2)
    layers += bytes([INT]) + struct.pack("<i", len(primary)) + b"".join(struct.pack("<i", v) for v in primary)
    layers += bytes([INT]) + struct.pack("<i", len(primary)) + struct.pack("<i", -1) * len(primary)
    palette = tag(LIST, "block_palette", bytes([COMPOUND]) + struct.pack("<i", 2) +
                  block_state("minecraft:air") + block_state("minecraft:stone"))
    default = tag(COMPOUND, "default", palette + tag(COMPOUND, "block_position_data", bytes([END])) + bytes([END]))
    structure = tag(LIST, "block_indices", layers) + tag(LIST, "entities", bytes([COMPOUND]) + struct.pack("<i", 0))
    structure += tag(COMPOUND, "palette", default + bytes([END]))
    body = tag(INT, "format_version", struct.pack("<i", 1)) + ints("size", list(size))
    body += tag(COMPOUND, "structure", structure + bytes([END])) + ints("structure_world_origin", [0, 0, 0])
    with open(path, "wb") as out:
        out.write(tag(COMPOUND, "", body + bytes([END])))


def big_tag(kind, name, payload):
    return tag(kind, name, payload, ">")


def big_ints(*members):
    return b"".join(big_tag(INT, name, struct.pack(">i", value)) for name, value in members) + bytes([END])


def big_names(names):
    """A list of compounds each naming a block in "Name"."""
    return bytes([COMPOUND]) + struct.pack(">i", len(names)) + b"".join(
        big_tag(STRING, "Name", text(name, ">")) + bytes([END]) for name in names)


def litematic(path, regions):
    body = b""
    for i, (x, y, z, sx, sy, sz, *named) in enumerate(regions):
        # Two bits an entry, every entry 1: the block, the palette's second entry.
        words = (sx * sy * sz * 2 + 63) // 64
        region = big_tag(COMPOUND, "Position", big_ints(("x", x), ("y", y), ("z", z)))
        region += big_tag(COMPOUND, "Size", big_ints(("x", sx), ("y", sy), ("z", sz)))
        region += big_tag(LIST, "BlockStatePalette", big_names(["minecraft:air", named[0] if named else "minecraft:stone"]))
        region += big_tag(LONG_ARRAY, "BlockStates", struct.pack(">i", words) + b"\x55" * 8 * words)
        region += big_tag(LIST, "TileEntities", bytes([COMPOUND]) + struct.pack(">i", 0))
        body += big_tag(COMPOUND, "r%d" % i, region + bytes([END]))
    root = big_tag(INT, "MinecraftDataVersion", struct.pack(">i", 3465)) + big_tag(INT, "Version", struct.pack(">i", 6))
    root += big_tag(COMPOUND, "Regions", body + bytes([END]))
    with open(path, "wb") as out:
        out.write(gzip.compress(big_tag(COMPOUND, "", root + bytes([END]))))


def axiombp(path, sections):
    regions = b""
    for x, y, z, name in sections:
        # A one-entry palette without "data": the whole section is that block.
        states = big_tag(LIST, "palette", big_names([name])) + bytes([END])
        regions += big_ints(("X", x), ("Y", y), ("Z", z))[:-1] + big_tag(COMPOUND, "BlockStates", states) + bytes([END])
    block_data = big_tag(COMPOUND, "", big_tag(LIST, "BlockRegion", bytes([COMPOUND]) + struct.pack(">i", len(sections)) +
                                               regions) + bytes([END]))
    parts = (bytes([COMPOUND, 0, 0, END]), b"", gzip.compress(block_data))
    with open(path, "wb") as out:
        out.write(struct.pack(">I", AXIOM_MAGIC) + b"".join(struct.pack(">I", len(part)) + part for part in parts))


def column(world, x, z, y0, y1):
    subchunks = world_blocks(read_database(world))
    names = []
    for y in range(y0, y1 + 1):
        layers = subchunks.get((x // 16, y // 16, z // 16))
        # Block storages hold x, then z, then y: y is the fastest.
        name = "none" if layers is None else layers[0][(x % 16) * 256 + (z % 16) * 16 + y % 16].split("{")[0]
        names.append((y, name))
    start = 0
    for i in range(1, len(names) + 1):
        if i < len(names) and names[i][1] == names[start][1]:
            continue
        first, last = names[start][0], names[i - 1][0]
        span = str(first) if first == last else "%d..%d" % (first, last)
        print(span, names[start][1].replace("minecraft:", ""))
        start = i


def main(args):
    if args[0] == "mcstructure":
        mcstructure(args[1], (int(args[2]), int(args[3]), int(args[4])), json.loads(args[5]))
    elif args[0] == "litematic":
        litematic(args[1], json.loads(args[2]))
    elif args[0] == "axiombp":
        axiombp(args[1], json.loads(args[2]))
    elif args[0] == "column":
        column(args[1], *(int(v) for v in args[2:6]))
    elif args[0] == "subchunks":
        cx, cz = int(args[2]), int(args[3])
        print(" ".join(str(y) for (x, y, z) in sorted(world_blocks(read_database(args[1]))) if (x, z) == (cx, cz)))


if __name__ == "__main__":
    main(sys.argv[1:])

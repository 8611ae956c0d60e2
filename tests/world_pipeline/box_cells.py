#!/usr/bin/python3
"""Writes small MCStructure files and reads the blocks a world holds in one
column, both without the library: the structure by struct (little-endian
NBT), the world by the table and log reader of world_blocks.py.

usage: box_cells.py mcstructure OUT SX SY SZ CELLS
         a structure of SX x SY x SZ cells of air; CELLS, a JSON list of
         [x, y, z, index], sets cells to stone (index 1) or to no block
         (index -1, a structure void)
       box_cells.py column WORLD X Z Y0 Y1
         the layer-0 block names of the column from Y0 up to Y1, one run of
         equal names a line ("Y name" or "Y..Y name"); "none" where the
         world stores no subchunk
       box_cells.py subchunks WORLD CX CZ
         the subchunk Ys the world stores for the chunk, one line
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world_blocks import read_database, world_blocks  # noqa: E402

END, INT, STRING, LIST, COMPOUND = 0, 3, 8, 9, 10
STONE_VERSION = 18100737


def text(value):
    data = value.encode()
    return struct.pack("<H", len(data)) + data


def tag(kind, name, payload):
    return bytes([kind]) + text(name) + payload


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
    elif args[0] == "column":
        column(args[1], *(int(v) for v in args[2:6]))
    elif args[0] == "subchunks":
        cx, cz = int(args[2]), int(args[3])
        print(" ".join(str(y) for (x, y, z) in sorted(world_blocks(read_database(args[1]))) if (x, z) == (cx, cz)))


if __name__ == "__main__":
    main(sys.argv[1:])

"""Writes one set of blocks (legacy names with data values) in the community
formats (RunAway, TimeBuilder, MianYang V1, V3 and V4 with a few SNBT block
entities, and QingXu under Java-edition names), so that the tests can check
that every reader places the same blocks at the same positions.

Usage: python3 generate_blocks.py <output folder>
"""
import gzip
import json
import os
import random
import struct
import sys
import zlib

BLOCKS = [
    ("minecraft:stone", 0), ("minecraft:stone", 1), ("minecraft:stone", 3), ("minecraft:wool", 14),
    ("minecraft:wool", 5), ("minecraft:planks", 2), ("minecraft:dirt", 0), ("minecraft:glass", 0),
    ("minecraft:log", 1), ("minecraft:sandstone", 2), ("minecraft:stained_hardened_clay", 11),
]


# The Java-edition names of BLOCKS, as QingXu files write them (wool as "wool.red").
JAVA_NAMES = {
    ("minecraft:stone", 0): "minecraft:stone", ("minecraft:stone", 1): "minecraft:granite",
    ("minecraft:stone", 3): "minecraft:diorite", ("minecraft:wool", 14): "wool.red", ("minecraft:wool", 5): "wool.lime",
    ("minecraft:planks", 2): "minecraft:birch_planks", ("minecraft:dirt", 0): "minecraft:dirt",
    ("minecraft:glass", 0): "minecraft:glass", ("minecraft:log", 1): "minecraft:spruce_log[axis=y]",
    ("minecraft:sandstone", 2): "minecraft:cut_sandstone",
    ("minecraft:stained_hardened_clay", 11): "minecraft:blue_terracotta",
}
# SNBT block entities of the first blocks in position order.
ENTITIES = ['{id:"Sign",Text1:"hello"}', '{id:"Chest",Items:[]}', '{id:"Furnace",BurnTime:5s}']


def placed_blocks():
    rng = random.Random(20241215)
    cells = {}
    for _ in range(400):
        position = (rng.randint(-40, 25), rng.randint(-10, 30), rng.randint(-7, 50))
        cells[position] = rng.choice(BLOCKS)
    return sorted(cells.items())


def runaway(blocks):
    return [{"name": name, "x": x, "y": y, "z": z, "aux": data} for (x, y, z), (name, data) in blocks]


def timebuilder(blocks):
    by_block = {}
    for position, block in blocks:
        by_block.setdefault(block, []).append(list(position))
    entries = [{"name": name, "aux": data, "pos": positions} for (name, data), positions in sorted(by_block.items())]
    return {"version": "TimeBuilder", "block": entries}


def minimum(blocks):
    return [min(position[axis] for position, _ in blocks) for axis in range(3)]


def names_of(blocks):
    return sorted({name for _, (name, _) in blocks})


def mianyang_json(blocks):
    names = names_of(blocks)
    chunks = {}
    for i, ((x, y, z), (name, data)) in enumerate(blocks):
        entry = [names.index(name), data, x - (x // 16) * 16, y, z - (z // 16) * 16]
        if i < len(ENTITIES):
            entry.append(ENTITIES[i])
        elif i % 7 == 0:
            entry.append("")
        chunks.setdefault((x // 16, z // 16), []).append(entry)
    chunked = [{"startX": cx * 16, "startZ": cz * 16, "blocks": entries} for (cx, cz), entries in sorted(chunks.items())]
    return {"version": 1, "namespaces": names, "chunkedBlocks": chunked}


def mianyang_v4(blocks):
    """Positions relative to the minimum corner, reached by deltas that wrap around the box."""
    rng = random.Random(7)
    names = names_of(blocks)
    low = minimum(blocks)
    size = [max(p[axis] for p, _ in blocks) - low[axis] + 1 for axis in range(3)]
    out = struct.pack("<8i", -3, 64, 9, *size, len(names), len(blocks))
    for name in names:
        out += struct.pack("<H", len(name)) + name.encode()
    running = [0, 0, 0]
    for i, (position, (name, data)) in enumerate(blocks):
        target = [position[a] - low[a] + rng.choice((-2, -1, 0, 1)) * size[a] for a in range(3)]
        delta = [target[a] - running[a] for a in range(3)]
        running = target
        nbt = ENTITIES[i].encode() if i < len(ENTITIES) else b""
        entity = b"x" * (i % 3)
        out += struct.pack("<3hBBi", *delta, names.index(name), data, len(nbt)) + nbt
        out += struct.pack("<i", len(entity)) + entity
    return gzip.compress(out)


def qingxu(blocks):
    chunks = {}
    for i, ((x, y, z), block) in enumerate(blocks):
        chunks.setdefault(i // 50, {})[str(i % 50)] = json.dumps({"Name": JAVA_NAMES[block], "X": x, "Y": y, "Z": z})
    root = {"totalBlocks": len(chunks)}
    for index, points in chunks.items():
        root[str(index)] = json.dumps(dict(totalPoints=len(points), **points))
    return root


def main():
    out = sys.argv[1]
    blocks = placed_blocks()
    with open(os.path.join(out, "blocks.runaway.json"), "w") as f:
        json.dump(runaway(blocks), f)
    with open(os.path.join(out, "blocks.timebuilder.json"), "w") as f:
        json.dump(timebuilder(blocks), f, indent=1)
    document = json.dumps(mianyang_json(blocks))
    with open(os.path.join(out, "blocks.mianyang.json"), "w") as f:
        f.write(document)
    with open(os.path.join(out, "blocks.mianyang.building"), "wb") as f:
        f.write(zlib.compress(document.encode()))
    with open(os.path.join(out, "blocks.mianyang.buildingx"), "wb") as f:
        f.write(mianyang_v4(blocks))
    with open(os.path.join(out, "blocks.qingxu.json"), "w") as f:
        json.dump(qingxu(blocks), f)
    low = minimum(blocks)
    with open(os.path.join(out, "blocks.entities.json"), "w") as f:
        json.dump([[p[a] - low[a] for a in range(3)] for p, _ in blocks[:len(ENTITIES)]], f)
    with open(os.path.join(out, "blocks.expected.json"), "w") as f:
        json.dump([[x, y, z, name, data] for (x, y, z), (name, data) in blocks], f)


if __name__ == "__main__":
    main()

"""Writes one set of blocks (legacy names with data values) in the JSON
community formats, so that the tests can check that every reader places the
same blocks at the same positions.

Usage: python3 generate_blocks.py <output folder>
"""
import json
import os
import random
import sys

BLOCKS = [
    ("minecraft:stone", 0), ("minecraft:stone", 1), ("minecraft:stone", 3), ("minecraft:wool", 14),
    ("minecraft:wool", 5), ("minecraft:planks", 2), ("minecraft:dirt", 0), ("minecraft:glass", 0),
    ("minecraft:log", 1), ("minecraft:sandstone", 2), ("minecraft:stained_hardened_clay", 11),
]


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


def main():
    out = sys.argv[1]
    blocks = placed_blocks()
    with open(os.path.join(out, "blocks.runaway.json"), "w") as f:
        json.dump(runaway(blocks), f)
    with open(os.path.join(out, "blocks.timebuilder.json"), "w") as f:
        json.dump(timebuilder(blocks), f, indent=1)
    with open(os.path.join(out, "blocks.expected.json"), "w") as f:
        json.dump([[x, y, z, name, data] for (x, y, z), (name, data) in blocks], f)


if __name__ == "__main__":
    main()

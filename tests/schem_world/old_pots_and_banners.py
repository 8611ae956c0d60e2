#!/usr/bin/python3
"""An MCEdit Schematic of pots and banners as saves before 1.13 wrote them,
written without the library by the big-endian NBT writing of
tests/schem/legacy_schematic_entities.py.

usage: old_pots_and_banners.py write FILE
A row along x, one block per case, each with its tile entity: flower pots
naming their plant by old block name or numeric id with a data value, an
empty pot, and banners whose Base and pattern colours count black 0 to
white 15, in the order of CASES.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schem"))
from legacy_schematic_entities import (  # noqa: E402
    INT, LIST, STRING, compound, compounds, named, text, tile_entity, write_row)

FLOWER_POT, STANDING_BANNER, WALL_BANNER = 140, 176, 177
WALL_FACING_NORTH = 2

# Each case is (block, data, (tile-entity kind, fields...)); a pot's Item is a name or a number.
def pot(item, data):
    value = named(STRING, "Item", text(item)) if isinstance(item, str) else named(INT, "Item", struct.pack(">i", item))
    return FLOWER_POT, 0, ("FlowerPot", value, named(INT, "Data", struct.pack(">i", data)))


def banner(block, base, pattern_colour):
    pattern = compound(named(INT, "Color", struct.pack(">i", pattern_colour)), named(STRING, "Pattern", text("bs")))
    data = WALL_FACING_NORTH if block == WALL_BANNER else 0
    return block, data, ("Banner", named(INT, "Base", struct.pack(">i", base)),
                         named(LIST, "Patterns", compounds(pattern)))


CASES = [
    pot("minecraft:red_flower", 1), pot("minecraft:red_flower", 3), pot("minecraft:sapling", 1),
    pot("minecraft:tallgrass", 2), pot("minecraft:yellow_flower", 0), pot("minecraft:deadbush", 0),
    pot(38, 8), pot(6, 4), pot("minecraft:cactus", 0), pot("minecraft:air", 0),
    banner(WALL_BANNER, 12, 1), banner(WALL_BANNER, 7, 14), banner(STANDING_BANNER, 0, 15),
    banner(STANDING_BANNER, 15, 0), banner(STANDING_BANNER, 3, 4),
]


def write(path):
    blocks = bytes(block for block, _, _ in CASES)
    data = bytes(value for _, value, _ in CASES)
    entities = compounds(*(tile_entity(kind, x, *fields) for x, (_, _, (kind, *fields)) in enumerate(CASES)))
    write_row(path, blocks, data, entities)


if __name__ == "__main__":
    {"write": write}[sys.argv[1]](sys.argv[2])

#!/usr/bin/python3
"""An MCEdit Schematic of blocks whose state the game kept apart from where
Bedrock keeps it, written without the library by the big-endian NBT writing
of tests/schem/legacy_schematic_entities.py.

usage: mcedit_kept_state.py write FILE
A row along x, one block per case of CASES, with a tile entity where the
case names one: skulls whose kind is in their tile entity, a bed saved
before beds had one, shulker boxes facing by their data value, a chest of
data 0 and a block id the game never had.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schem"))
from legacy_schematic_entities import (  # noqa: E402
    BYTE, LIST, compounds, item, named, tile_entity, write_row)

SKULL, BED, CHEST, WHITE_SHULKER_BOX, PURPLE_SHULKER_BOX = 144, 26, 54, 219, 229
SKULL_STANDING, WALL_NORTH = 1, 2
CREEPER, WITHER_SKELETON = 4, 1
BED_FOOT_EAST, BED_HEAD_EAST = 3, 11
SOUTH, DOWN = 3, 0
NO_SUCH_BLOCK = 253


def skull(data, kind, rotation):
    return SKULL, data, ("Skull", named(BYTE, "SkullType", bytes([kind])), named(BYTE, "Rot", bytes([rotation])))


def shulker_box(block, facing, *fields):
    return block, facing, ("minecraft:shulker_box", *fields) if fields else None


# Each case is (block, data, (tile-entity kind, fields...) or None for none).
CASES = [
    skull(SKULL_STANDING, CREEPER, 8),
    skull(WALL_NORTH, WITHER_SKELETON, 0),
    (BED, BED_FOOT_EAST, None),
    (BED, BED_HEAD_EAST, None),
    shulker_box(WHITE_SHULKER_BOX, SOUTH),
    shulker_box(PURPLE_SHULKER_BOX, DOWN, named(LIST, "Items", compounds(item("minecraft:stone", 5, 0)))),
    (CHEST, 0, None),
    (NO_SUCH_BLOCK, 0, None),
]


def write(path):
    blocks = bytes(block for block, _, _ in CASES)
    data = bytes(value for _, value, _ in CASES)
    entities = compounds(*(tile_entity(entity[0], x, *entity[1:])
                           for x, (_, _, entity) in enumerate(CASES) if entity is not None))
    write_row(path, blocks, data, entities)


if __name__ == "__main__":
    {"write": write}[sys.argv[1]](sys.argv[2])

#!/usr/bin/python3
"""An MCEdit Schematic as saves before 1.11 wrote it, and the block entities
its placement left in a world, both without the library: the file by this
script's own big-endian NBT writing, the world by the payload cross-check's
database reader and world_blocks.py's little-endian NBT decoding.

usage: legacy_schematic_entities.py write FILE
       legacy_schematic_entities.py read WORLD_FOLDER
write: a 5x1x1 Schematic: a chest with a diamond stack, a wall sign with two
       lines (one a JSON text), a creeper head turned half round, a dispenser
       ("Trap") with an arrow stack and a piston, each with its tile entity.
read:  one JSON list of the world's block entities, sorted by x.
"""
import gzip
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_pipeline"))
from world_blocks import Nbt, read_database  # noqa: E402

BYTE, SHORT, INT, BYTE_ARRAY, STRING, LIST, COMPOUND = 1, 2, 3, 7, 8, 9, 10


def text(value):
    data = value.encode("utf-8")
    return struct.pack(">H", len(data)) + data


def named(kind, name, payload):
    return bytes([kind]) + text(name) + payload


def compound(*children):
    return b"".join(children) + b"\0"


def compounds(*elements):
    return bytes([COMPOUND]) + struct.pack(">i", len(elements)) + b"".join(elements)


def item(name, count, slot):
    return compound(named(STRING, "id", text(name)), named(BYTE, "Count", struct.pack(">b", count)),
                    named(BYTE, "Slot", struct.pack(">b", slot)), named(SHORT, "Damage", struct.pack(">h", 0)))


def tile_entity(kind, x, *fields):
    at = [named(INT, axis, struct.pack(">i", value)) for axis, value in (("x", x), ("y", 0), ("z", 0))]
    return compound(named(STRING, "id", text(kind)), *at, *fields)


def write_row(path, blocks, data, entities):
    """A gzip Schematic of one row along x: `blocks` and `data` one byte each per
    block, `entities` the TileEntities payload."""
    root = named(COMPOUND, "Schematic", compound(
        named(SHORT, "Width", struct.pack(">h", len(blocks))), named(SHORT, "Height", struct.pack(">h", 1)),
        named(SHORT, "Length", struct.pack(">h", 1)), named(STRING, "Materials", text("Alpha")),
        named(BYTE_ARRAY, "Blocks", struct.pack(">i", len(blocks)) + blocks),
        named(BYTE_ARRAY, "Data", struct.pack(">i", len(data)) + data),
        named(LIST, "Entities", bytes([COMPOUND]) + struct.pack(">i", 0)),
        named(LIST, "TileEntities", entities)))
    with gzip.open(path, "wb") as out:
        out.write(root)


def write(path):
    # Chest facing north, wall sign facing north, floor head, dispenser facing down, piston facing down.
    blocks, data = bytes([54, 68, 144, 23, 33]), bytes([2, 2, 1, 0, 0])
    entities = compounds(
        tile_entity("Chest", 0, named(LIST, "Items", compounds(item("minecraft:diamond", 3, 1)))),
        tile_entity("Sign", 1, named(STRING, "Text1", text('{"text":"Old"}')), named(STRING, "Text2", text("sign")),
                    named(STRING, "Text3", text("")), named(STRING, "Text4", text(""))),
        tile_entity("Skull", 2, named(BYTE, "SkullType", b"\x04"), named(BYTE, "Rot", b"\x08")),
        tile_entity("Trap", 3, named(LIST, "Items", compounds(item("minecraft:arrow", 16, 0)))),
        tile_entity("Piston", 4, named(INT, "blockId", struct.pack(">i", 1))),
    )
    write_row(path, blocks, data, entities)


def read(folder):
    found = []
    for key, value in read_database(folder).items():
        if len(key) != 9 or key[8] != 0x31:
            continue
        reader = Nbt(value)
        while reader.pos < len(value):
            found.append(reader.root())
    print(json.dumps(sorted(found, key=lambda entity: entity["x"])))


if __name__ == "__main__":
    {"write": write, "read": read}[sys.argv[1]](sys.argv[2])

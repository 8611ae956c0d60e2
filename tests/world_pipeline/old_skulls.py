#!/usr/bin/python3
"""Writes heads as a game before 1.21.40 saved them, without the library:
every head the block minecraft:skull (version 1.20.80) with its
facing_direction, its kind in the Skull entity's SkullType. A row along x,
in CASES order: the six kinds with entities, then a skull without one.

usage: old_skulls.py mcstructure OUTPUT   (an uncompressed .mcstructure)
       old_skulls.py world FOLDER         (a world whose subchunk 0 of chunk
                                           0,0 holds the row at y 0, z 0)
The NBT is written by hand with struct; the world's database by plyvel."""
import os
import struct
import sys

import plyvel

OLD_VERSION = (1 << 24) | (20 << 16) | (80 << 8)  # 1.20.80.0
# (SkullType, facing_direction, Rotation): 1 stands on the floor, 2 to 5 hang
# on the wall facing north, south, west, east.
CASES = [
    (3, 1, 135.0),  # player, standing at rotation 6
    (4, 3, 0.0),    # creeper on a wall facing south
    (5, 1, 90.0),   # dragon, standing at rotation 4
    (6, 1, 180.0),  # piglin, standing at rotation 8
    (1, 4, 0.0),    # wither skeleton on a wall facing west
    (0, 1, 45.0),   # skeleton, standing at rotation 2
    (None, 1, 0.0),  # a skull without an entity
]

END, BYTE, INT, FLOAT, STRING, LIST, COMPOUND = 0, 1, 3, 5, 8, 9, 10


def text(value):
    encoded = value.encode()
    return struct.pack("<H", len(encoded)) + encoded


def named(kind, name, payload):
    return bytes([kind]) + text(name) + payload


def compound(*members):
    return b"".join(members) + bytes([END])


def int_list(values):
    return bytes([INT]) + struct.pack("<i", len(values)) + b"".join(struct.pack("<i", v) for v in values)


def compound_list(payloads):
    return bytes([COMPOUND]) + struct.pack("<i", len(payloads)) + b"".join(payloads)


def skull_block(facing):
    states = compound(named(INT, "facing_direction", struct.pack("<i", facing)))
    return compound(named(STRING, "name", text("minecraft:skull")), named(COMPOUND, "states", states),
                    named(INT, "version", struct.pack("<i", OLD_VERSION)))


def skull_entity(skull_type, rotation, x, y, z):
    return compound(named(STRING, "id", text("Skull")), named(BYTE, "isMovable", b"\x01"),
                    named(BYTE, "SkullType", struct.pack("<b", skull_type)),
                    named(FLOAT, "Rotation", struct.pack("<f", rotation)),
                    named(BYTE, "MouthMoving", b"\x00"), named(INT, "MouthTickCount", struct.pack("<i", 0)),
                    named(INT, "x", struct.pack("<i", x)), named(INT, "y", struct.pack("<i", y)),
                    named(INT, "z", struct.pack("<i", z)))


def mcstructure():
    count = len(CASES)
    palette = compound_list([skull_block(facing) for _, facing, _ in CASES])
    positions = compound(*[
        named(COMPOUND, str(x), compound(named(COMPOUND, "block_entity_data", skull_entity(kind, rotation, x, 0, 0))))
        for x, (kind, _, rotation) in enumerate(CASES) if kind is not None
    ])
    default = compound(named(LIST, "block_palette", palette), named(COMPOUND, "block_position_data", positions))
    indices = bytes([LIST]) + struct.pack("<i", 2) + int_list(list(range(count))) + int_list([-1] * count)
    structure = compound(named(LIST, "block_indices", indices), named(LIST, "entities", compound_list([])),
                         named(COMPOUND, "palette", compound(named(COMPOUND, "default", default))))
    return named(COMPOUND, "", compound(named(INT, "format_version", struct.pack("<i", 1)),
                                        named(LIST, "size", int_list([count, 1, 1])),
                                        named(COMPOUND, "structure", structure),
                                        named(LIST, "structure_world_origin", int_list([0, 0, 0]))))


def subchunk_payload():
    """Version 9, one layer of 4-bit indices: air first, then one skull block per cell of the row."""
    palette = [compound(named(STRING, "name", text("minecraft:air")), named(COMPOUND, "states", compound()),
                        named(INT, "version", struct.pack("<i", OLD_VERSION)))]
    palette += [skull_block(facing) for _, facing, _ in CASES]
    indices = [0] * 4096
    for x in range(len(CASES)):
        indices[(x * 16 + 0) * 16 + 0] = x + 1  # x, y 0, z 0 in the stored order x, z, y
    bits, per_word = 4, 8
    words = b"".join(
        struct.pack("<I", sum(indices[w * per_word + i] << (i * bits) for i in range(per_word)))
        for w in range(4096 // per_word))
    return bytes([9, 1, 0, bits << 1]) + words + struct.pack("<i", len(palette)) + b"".join(
        named(COMPOUND, "", entry) for entry in palette)


def level_dat(name):
    body = compound(named(STRING, "LevelName", text(name)), named(INT, "StorageVersion", struct.pack("<i", 10)))
    payload = named(COMPOUND, "", body)
    return struct.pack("<ii", 10, len(payload)) + payload


def world(folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "level.dat"), "wb") as out:
        out.write(level_dat("old skulls"))
    db = plyvel.DB(os.path.join(folder, "db"), create_if_missing=True, compression=None)
    chunk = struct.pack("<ii", 0, 0)
    db.put(chunk + bytes([0x2C]), bytes([40]))  # the chunk version of 1.20.80
    db.put(chunk + bytes([0x2F, 0]), subchunk_payload())
    db.put(chunk + bytes([0x31]), b"".join(
        named(COMPOUND, "", skull_entity(kind, rotation, x, 0, 0))
        for x, (kind, _, rotation) in enumerate(CASES) if kind is not None))
    db.compact_range()
    db.close()


def main():
    if sys.argv[1] == "mcstructure":
        with open(sys.argv[2], "wb") as out:
            out.write(mcstructure())
    else:
        world(sys.argv[2])


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes a Bedrock world whose chunks hold the block-entity records a JSON
layout describes, without the library: level.dat by struct, the database by
plyvel (stock LevelDB, tables stored uncompressed), the compounds by hand.

usage: entity_record_world.py LAYOUT OUTPUT
       entity_record_world.py --list FOLDER
LAYOUT: {"name": LevelName, "archive": bool, "records": [{"chunk": [cx, cz],
  "entities": [[x, y, z, id, items], ...], "repeat": n, "cells": n}],
  "subchunks": [[cx, y, cz, block name], ...], "payloads": [[cx, y, cz, hex], ...]}
A record lists its entities `repeat` times (default once), then `cells`
chests of one item at distinct cells of its column, bottom up. With
"archive" the world is zipped into OUTPUT (an .mcworld); else OUTPUT is
the world folder. --list prints, as world_entities.py does from its own
table reader, every Overworld block entity as plyvel reads the database:
"x y z id items", records in key order. A subchunk is stored as a version 9 payload of one layer
holding the block alone (a single-entry palette of no index bits); a payload
is stored as its hex bytes say, whatever they hold."""
import json
import os
import shutil
import struct
import sys
import tempfile
import zipfile

import plyvel

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_pipeline"))
from world_blocks import Nbt  # noqa: E402


def named(kind, name, payload):
    encoded = name.encode()
    return bytes([kind]) + struct.pack("<H", len(encoded)) + encoded + payload


def text(value):
    encoded = value.encode()
    return struct.pack("<H", len(encoded)) + encoded


def chest(x, y, z, block_id, items):
    """A root compound with an empty name: id, Items (one stone stack of
    `items` when not 0), x, y, z."""
    body = named(8, "id", text(block_id))
    if items:
        item = named(8, "Name", text("minecraft:stone")) + named(1, "Count", bytes([items])) + b"\0"
        body += named(9, "Items", bytes([10]) + struct.pack("<i", 1) + item)
    body += named(3, "x", struct.pack("<i", x)) + named(3, "y", struct.pack("<i", y))
    body += named(3, "z", struct.pack("<i", z))
    return named(10, "", body + b"\0")


def record_bytes(layout):
    cx, cz = layout["chunk"]
    listed = b"".join(chest(*entity) for entity in layout.get("entities", []))
    cells = bytearray()
    for i in range(layout.get("cells", 0)):
        cells += chest(16 * cx + i % 16, -64 + i // 256, 16 * cz + i // 16 % 16, "Chest", 1)
    return listed * layout.get("repeat", 1) + bytes(cells)


def subchunk_payload(y, name):
    entry = named(8, "name", text(name)) + named(10, "states", b"\0") + named(3, "version", struct.pack("<i", 18100737))
    return bytes([9, 1, y & 0xFF, 0]) + named(10, "", entry + b"\0")


def level_dat(name):
    body = named(8, "LevelName", text(name)) + named(3, "StorageVersion", struct.pack("<i", 10)) + b"\0"
    payload = named(10, "", body)
    return struct.pack("<ii", 10, len(payload)) + payload


def write_world(layout, folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "level.dat"), "wb") as out:
        out.write(level_dat(layout["name"]))
    db = plyvel.DB(os.path.join(folder, "db"), create_if_missing=True, compression=None)
    for record in layout["records"]:
        cx, cz = record["chunk"]
        db.put(struct.pack("<ii", cx, cz) + bytes([0x31]), record_bytes(record))
    for cx, y, cz, name in layout.get("subchunks", []):
        db.put(struct.pack("<ii", cx, cz) + bytes([0x2F, y & 0xFF]), subchunk_payload(y, name))
    for cx, y, cz, payload in layout.get("payloads", []):
        db.put(struct.pack("<ii", cx, cz) + bytes([0x2F, y & 0xFF]), bytes.fromhex(payload))
    # Into a table, so that the world is read from its tables and not by replaying a log.
    db.compact_range()
    db.close()


def list_entities(folder):
    db = plyvel.DB(os.path.join(folder, "db"), create_if_missing=False)
    for key, value in db:
        if len(key) != 9 or key[8] != 0x31:
            continue
        reader = Nbt(value)
        while reader.pos < len(value):
            entity = reader.root()
            items = sum(item.get("Count", 0) for item in entity.get("Items", []))
            print(entity["x"], entity["y"], entity["z"], entity.get("id", "?"), items)
    db.close()


def main():
    if sys.argv[1] == "--list":
        list_entities(sys.argv[2])
        return
    layout = json.loads(sys.argv[1])
    output = sys.argv[2]
    if not layout.get("archive"):
        write_world(layout, output)
        return
    staging = tempfile.mkdtemp()
    try:
        folder = os.path.join(staging, "world")
        write_world(layout, folder)
        with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
            for root, _, files in os.walk(folder):
                for name in files:
                    path = os.path.join(root, name)
                    archive.write(path, os.path.relpath(path, folder))
    finally:
        shutil.rmtree(staging)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Lists every Overworld block entity of a world folder, read without the
library (world_blocks.py's table, log and NBT readers): one line each,
"x y z id items", where items sums the Count of the entity's Items; records
in key order, entities in record order, so a position listed twice shows.

usage: world_entities.py FOLDER"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world_blocks import Nbt, read_database  # noqa: E402


def main():
    records = read_database(sys.argv[1])
    for key in sorted(records):
        if len(key) != 9 or key[8] != 0x31:
            continue
        value = records[key]
        reader = Nbt(value)
        while reader.pos < len(value):
            entity = reader.root()
            items = sum(item.get("Count", 0) for item in entity.get("Items", []))
            print(entity["x"], entity["y"], entity["z"], entity.get("id", "?"), items)


if __name__ == "__main__":
    main()

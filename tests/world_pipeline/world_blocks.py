#!/usr/bin/python3
"""Compares two Bedrock world folders around a box, reading both without the
library: the payload cross-check's table and log reader
(tests/world_storage/extract_subchunks.py), its own subchunk decoder and its
own little-endian NBT parser.

usage: world_blocks.py BEFORE AFTER MIN_X MIN_Y MIN_Z MAX_X MAX_Y MAX_Z
Prints one line of key=value counts:
  outside_changed   blocks (either layer) outside the box that differ
  inside_placed     non-air layer-0 blocks inside the box in AFTER
  entities_outside  block entities outside the box in BEFORE
  entities_lost     of those, how many AFTER lacks (same position and bytes)
  entities_inside   block entities inside the box in AFTER
"""
import glob
import json
import os
import struct
import sys

# The independent table and log reader of the payload cross-check.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_storage"))
from extract_subchunks import log_records, table_records  # noqa: E402


def read_database(folder):
    newest = {}
    sources = [table_records(f) for f in glob.glob(os.path.join(folder, "db", "*.ldb"))]
    sources += [log_records(f) for f in glob.glob(os.path.join(folder, "db", "*.log"))]
    for records in sources:
        for key, sequence, kind, value in records:
            if key not in newest or newest[key][0] < sequence:
                newest[key] = (sequence, kind, value)
    return {k: v for k, (_, kind, v) in newest.items() if kind == 1}


class Nbt:
    """Little-endian (Bedrock) NBT; order ">" reads the Java edition's big-endian form."""

    def __init__(self, data, pos=0, order="<"):
        self.data, self.pos, self.order = data, pos, order

    def take(self, fmt):
        values = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += struct.calcsize(self.order + fmt)
        return values[0]

    def text(self):
        size = self.take("H")
        value = self.data[self.pos:self.pos + size].decode("utf-8", "replace")
        self.pos += size
        return value

    def payload(self, kind):
        simple = {1: "b", 2: "h", 3: "i", 4: "q", 5: "f", 6: "d"}
        if kind in simple:
            return self.take(simple[kind])
        if kind in (7, 11, 12):
            count = self.take("i")
            return [self.take({7: "b", 11: "i", 12: "q"}[kind]) for _ in range(count)]
        if kind == 8:
            return self.text()
        if kind == 9:
            inner, count = self.take("B"), self.take("i")
            return [self.payload(inner) for _ in range(count)]
        if kind == 10:
            result = {}
            while True:
                inner = self.take("B")
                if inner == 0:
                    return result
                name = self.text()
                result[name] = self.payload(inner)
        raise ValueError("tag type %d" % kind)

    def root(self):
        kind = self.take("B")
        self.text()
        return self.payload(kind)


def storage_layer(reader):
    header = reader.data[reader.pos]
    reader.pos += 1
    bits = header >> 1
    per_word = 32 // bits if bits else 0
    words = (4096 + per_word - 1) // per_word if bits else 0
    packed = struct.unpack_from("<%dI" % words, reader.data, reader.pos)
    reader.pos += 4 * words
    size = reader.take("i") if bits else 1
    palette = []
    for _ in range(size):
        state = reader.root()
        palette.append(state["name"] + json.dumps(state.get("states", {}), sort_keys=True))
    if not bits:
        return [palette[0]] * 4096
    mask = (1 << bits) - 1
    return [palette[(packed[i // per_word] >> (bits * (i % per_word))) & mask] for i in range(4096)]


def decode_subchunk(payload):
    version = payload[0]
    if version == 1:
        count, pos = 1, 1
    else:
        count, pos = payload[1], 3 if version == 9 else 2
    reader = Nbt(payload, pos)
    return [storage_layer(reader) for _ in range(count)]


AIR = "minecraft:air{}"


def world_blocks(records):
    """Layers by (chunk x, subchunk y, chunk z) of the Overworld."""
    subchunks = {}
    for key, value in records.items():
        if len(key) == 10 and key[8] == 0x2F:
            x, z = struct.unpack("<ii", key[:8])
            y = struct.unpack("b", key[9:10])[0]
            subchunks[(x, y, z)] = decode_subchunk(value)
    return subchunks


def world_entities(records):
    entities = {}
    for key, value in records.items():
        if len(key) == 9 and key[8] == 0x31:
            reader = Nbt(value)
            while reader.pos < len(value):
                start = reader.pos
                entity = reader.root()
                position = (entity["x"], entity["y"], entity["z"])
                entities[position] = value[start:reader.pos]
    return entities


def inside(box, x, y, z):
    return box[0] <= x <= box[3] and box[1] <= y <= box[4] and box[2] <= z <= box[5]


def block_at(layers, layer, index):
    if layers is None or layer >= len(layers):
        return AIR
    return layers[layer][index]


def main():
    before, after = read_database(sys.argv[1]), read_database(sys.argv[2])
    box = [int(v) for v in sys.argv[3:9]]
    old_blocks, new_blocks = world_blocks(before), world_blocks(after)
    changed = placed = 0
    for cx, sy, cz in set(old_blocks) | set(new_blocks):
        old, new = old_blocks.get((cx, sy, cz)), new_blocks.get((cx, sy, cz))
        for index in range(4096):
            # Block storages hold x, then z, then y: y is the fastest.
            x, z, y = cx * 16 + (index >> 8), cz * 16 + ((index >> 4) & 15), sy * 16 + (index & 15)
            if inside(box, x, y, z):
                placed += block_at(new, 0, index) != AIR
                continue
            changed += any(block_at(old, l, index) != block_at(new, l, index) for l in (0, 1))
    old_entities, new_entities = world_entities(before), world_entities(after)
    outside = {p: b for p, b in old_entities.items() if not inside(box, *p)}
    lost = sum(1 for p, b in outside.items() if new_entities.get(p) != b)
    placed_entities = sum(1 for p in new_entities if inside(box, *p))
    print("outside_changed=%d inside_placed=%d entities_outside=%d entities_lost=%d entities_inside=%d"
          % (changed, placed, len(outside), lost, placed_entities))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Compares two Bedrock world folders around a box, reading both with its own
LevelDB table/log reader (raw DEFLATE and zlib blocks as the game writes
them), subchunk decoder and little-endian NBT parser, none of the library's.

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
import zlib


def varint(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


def block_contents(data, offset, size):
    raw = data[offset:offset + size]
    kind = data[offset + size]
    if kind == 0:
        return raw
    if kind == 2:
        return zlib.decompress(raw)
    if kind == 4:
        return zlib.decompressobj(-15).decompress(raw)
    raise ValueError("block compression %d" % kind)


def block_entries(block):
    restarts = struct.unpack_from("<I", block, len(block) - 4)[0]
    end = len(block) - 4 - 4 * restarts
    pos, key = 0, b""
    while pos < end:
        shared, pos = varint(block, pos)
        unshared, pos = varint(block, pos)
        size, pos = varint(block, pos)
        key = key[:shared] + block[pos:pos + unshared]
        pos += unshared
        yield key, block[pos:pos + size]
        pos += size


def table_records(path):
    data = open(path, "rb").read()
    footer = data[-48:]
    _, pos = varint(footer, 0)
    _, pos = varint(footer, pos)
    index_offset, pos = varint(footer, pos)
    index_size, pos = varint(footer, pos)
    for _, handle in block_entries(block_contents(data, index_offset, index_size)):
        offset, p = varint(handle, 0)
        size, _ = varint(handle, p)
        for internal, value in block_entries(block_contents(data, offset, size)):
            trailer = struct.unpack("<Q", internal[-8:])[0]
            yield internal[:-8], trailer >> 8, trailer & 0xFF, value


def log_records(path):
    data = open(path, "rb").read()
    pos, pending = 0, b""
    while pos + 7 <= len(data):
        if 32768 - pos % 32768 < 7:
            pos += 32768 - pos % 32768
            continue
        length, kind = struct.unpack_from("<HB", data, pos + 4)
        chunk = data[pos + 7:pos + 7 + length]
        pos += 7 + length
        if kind == 0:
            continue
        pending = chunk if kind in (1, 2) else pending + chunk
        if kind not in (1, 4):
            continue
        sequence, count = struct.unpack_from("<QI", pending, 0)
        p = 12
        for i in range(count):
            kind_byte = pending[p]
            p += 1
            size, p = varint(pending, p)
            key = pending[p:p + size]
            p += size
            value = b""
            if kind_byte == 1:
                size, p = varint(pending, p)
                value = pending[p:p + size]
                p += size
            yield key, sequence + i, kind_byte, value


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
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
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

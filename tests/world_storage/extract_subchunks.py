#!/usr/bin/env python3
"""Writes every overworld subchunk value of a Bedrock LevelDB folder to OUT/<key hex>.bin.

An independent reader for the cross-check of the payload codec: it walks the
table files (footer, index block, data blocks, raw-DEFLATE id 4) and the write
logs directly, and keeps the value of the highest sequence number per key.
"""
import os
import struct
import sys
import zlib

TABLE_MAGIC = 0xDB4775248B80FB57


def varint(buf, pos):
    result = shift = 0
    while True:
        b = buf[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        if b < 0x80:
            return result, pos
        shift += 7


def block_contents(data, offset, size):
    raw = data[offset:offset + size]
    kind = data[offset + size]
    if kind == 0:
        return raw
    if kind == 4:
        return zlib.decompress(raw, -15)
    raise ValueError("unsupported block compression %d" % kind)


def block_entries(block):
    restarts = struct.unpack_from("<I", block, len(block) - 4)[0]
    end = len(block) - 4 - 4 * restarts
    pos, key = 0, b""
    while pos < end:
        shared, pos = varint(block, pos)
        unshared, pos = varint(block, pos)
        length, pos = varint(block, pos)
        key = key[:shared] + block[pos:pos + unshared]
        pos += unshared
        yield key, block[pos:pos + length]
        pos += length


def table_records(path):
    data = open(path, "rb").read()
    footer = data[-48:]
    if struct.unpack_from("<Q", footer, 40)[0] != TABLE_MAGIC:
        raise ValueError("not a table: " + path)
    pos = 0
    for _ in range(2):  # metaindex handle, then index handle
        offset, pos = varint(footer, pos)
        size, pos = varint(footer, pos)
    for _, handle in block_entries(block_contents(data, offset, size)):
        block_offset, p = varint(handle, 0)
        block_size, _ = varint(handle, p)
        for internal_key, value in block_entries(block_contents(data, block_offset, block_size)):
            tag = struct.unpack_from("<Q", internal_key, len(internal_key) - 8)[0]
            yield internal_key[:-8], tag >> 8, tag & 0xFF, value


def log_records(path):
    data = open(path, "rb").read()
    pos, pending = 0, b""
    while pos + 7 <= len(data):
        if 32768 - pos % 32768 < 7:
            pos += 32768 - pos % 32768
            continue
        length, kind = struct.unpack_from("<HB", data, pos + 4)
        fragment = data[pos + 7:pos + 7 + length]
        pos += 7 + length
        if kind == 0:
            continue
        pending = fragment if kind in (1, 2) else pending + fragment
        if kind in (1, 4):
            yield from batch_records(pending)
            pending = b""


def batch_records(batch):
    sequence, count = struct.unpack_from("<QI", batch, 0)
    pos = 12
    for i in range(count):
        kind = batch[pos]
        pos += 1
        length, pos = varint(batch, pos)
        key = batch[pos:pos + length]
        pos += length
        value = b""
        if kind == 1:
            length, pos = varint(batch, pos)
            value = batch[pos:pos + length]
            pos += length
        yield key, sequence + i, kind, value


def main(db, out):
    latest = {}
    for name in sorted(os.listdir(db)):
        path = os.path.join(db, name)
        if name.endswith(".ldb") or name.endswith(".sst"):
            records = table_records(path)
        elif name.endswith(".log"):
            records = log_records(path)
        else:
            continue
        for key, sequence, kind, value in records:
            if len(key) == 10 and key[8] == 0x2F:
                if key not in latest or latest[key][0] < sequence:
                    latest[key] = (sequence, kind, value)
    os.makedirs(out, exist_ok=True)
    written = 0
    for key, (_, kind, value) in latest.items():
        if kind == 1 and value:
            with open(os.path.join(out, key.hex() + ".bin"), "wb") as f:
                f.write(value)
            written += 1
    print(written)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

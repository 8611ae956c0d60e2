"""Writes one small file per Bedrock reader family holding a waterlogged
Java-style block text at (0, 0, 0) and a dry one at (1, 0, 0), from the file
layouts alone (json, struct, zlib raw deflate, hashlib md5), independent of
the library's readers.

Usage: python3 waterlogged_texts.py OUTDIR WET_TEXT DRY_TEXT TIBI_KEY
The texts are name[states]; formats that keep states apart get them split.
"""
import hashlib
import json
import os
import struct
import sys
import zlib


def leb128(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if not value:
            out.append(byte)
            return bytes(out)
        out.append(byte | 0x80)


def msgpack_text(text):
    data = text.encode()
    assert len(data) < 32
    return bytes([0xA0 | len(data)]) + data


def bds(texts):
    out = bytearray([0x91, 0x90 | len(texts)])
    for x, text in enumerate(texts):
        name, states = text[: text.index("[")], text[text.index("[") :]
        out += bytes([0x96]) + msgpack_text(name) + bytes([x, 0, 0]) + msgpack_text(states) + bytes([0xC2])
    return bytes(out)


def kbdx(texts):
    out = struct.pack("<I", len(texts))
    for x in range(len(texts)):
        out += struct.pack("<iiiII", x, 0, 0, x + 1, 0)
    return out + json.dumps({text: i + 1 for i, text in enumerate(texts)}).encode()


def ibimport(script):
    data = script.encode()
    return b"IBImport " + leb128(len(data)) + bytes([0]) + data


def tibi(texts, key):
    payload = bytearray(leb128(len(texts)))
    for line, text in enumerate(texts, 1):
        payload += leb128(line) + leb128(len(text.encode())) + text.encode()
    payload += leb128(1) + leb128(1) + leb128(0)  # one property row, empty
    payload += leb128(len(texts))
    for x in range(len(texts)):
        for value in (0, x, x, 0, 0, 0):  # setblock: type, block row, x, y, z, property row
            payload += leb128(value)
    header = bytes(15)
    digest = hashlib.md5(header + key.encode() + str(len(payload)).encode()).digest()
    decoded = header + bytes(b ^ digest[i % 16] for i, b in enumerate(payload))
    compressor = zlib.compressobj(wbits=-15)
    return compressor.compress(decoded) + compressor.flush()


def main():
    out, wet, dry, key = sys.argv[1:5]
    texts = [wet, dry]
    spaced = [t.replace("[", " [", 1) for t in texts]
    at = [{"x": x, "y": 0, "z": 0} for x in range(2)]
    files = {
        "runaway.json": json.dumps([dict(name=t, **p) for t, p in zip(texts, at)]),
        "fuhong_v1.json": json.dumps([dict(name=t, **p) for t, p in zip(texts, at)]),
        "timebuilder.json": json.dumps(
            {"version": "TimeBuilder", "block": [{"name": t, "pos": [[x, 0, 0]]} for x, t in enumerate(texts)]}),
        "gangban_v1.json": json.dumps(
            [{"id": x, "p": [x, 0, 0]} for x in range(2)] + [{"start": [0, 0, 0], "end": [1, 0, 0]}, {"list": texts}]),
        "mianyang_v1.json": json.dumps(
            {"namespaces": texts, "chunkedBlocks": [{"startX": 0, "startZ": 0, "blocks": [[0, 0, 0, 0, 0], [1, 0, 1, 0, 0]]}]}),
        "setblocks.mcfunction": "".join(f"setblock {x} 0 0 {t}\n" for x, t in enumerate(texts)),
        # The wet fill covers both cells; the dry block after it takes the water away again.
        "fill.mcfunction": f"fill 0 0 0 1 0 0 {wet}\nsetblock 1 0 0 {dry}\n",
    }
    binaries = {
        "blocks.kbdx": kbdx(texts),
        "blocks.bds": bds(texts),
        "setblocks.ibi": ibimport("".join(f"setblock {x} 0 0 {t}\n" for x, t in enumerate(spaced))),
        "blocks.tibi": tibi(texts, key),
    }
    for name, text in files.items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(text)
    for name, data in binaries.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()

"""Writes one small file per Bedrock reader family holding a waterlogged
Java-style block text at (0, 0, 0) and a dry one at (1, 0, 0), from the file
layouts alone (json, struct, zlib raw deflate, hashlib md5, the brotli tool),
independent of the library's readers; and world.bdx, whose placements cross
three chunks along x and come back, for the BDX world roads.

Usage: python3 waterlogged_texts.py OUTDIR WET_TEXT DRY_TEXT TIBI_KEY
The texts are name[states]; formats that keep states apart get them split.
"""
import hashlib
import json
import os
import struct
import subprocess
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


# BDX: a command stream behind "BDX", an empty author and a version byte,
# compressed by the brotli tool behind "BD@". Constants 0, 1 and 2 are the
# block name and the wet and dry state texts.
BDX_STAIRS, BDX_WET, BDX_DRY = 0, 1, 2


def bdx(wet, dry, commands):
    name = wet[: wet.index("[")]
    constants = b"".join(b"\x01" + text.encode() + b"\x00" for text in (name, wet[len(name):], dry[len(name):]))
    decoded = b"BDX\x00\x00" + constants + commands + b"\x58"
    packed = subprocess.run(["brotli", "-c", "-q", "5"], input=decoded, stdout=subprocess.PIPE, check=True).stdout
    return b"BD@" + packed


def bdx_place(states):
    return b"\x05" + struct.pack(">HH", BDX_STAIRS, states)


def bdx_place_text(text):
    return b"\x0d" + struct.pack(">H", BDX_STAIRS) + text[text.index("["):].encode() + b"\x00"


def bdx_run(states):
    """Place-and-step-along-z groups: the reader takes four or more as one run."""
    return b"".join(bdx_place(s) + b"\x12" for s in states)


def bdx_move_x(delta):
    return b"\x14" + struct.pack(">h", delta)


def bdx_move_z(delta):
    return b"\x18" + struct.pack(">h", delta)


def bdx_world(wet, dry):
    """Water ends at (0,0,1), (0,0,5), (32,0,0) and (32,0,1); dry stairs at
    (0,0,0), (0,0,2..4) and (16,0,0)."""
    w, d = BDX_WET, BDX_DRY
    return bdx(wet, dry, bdx_run([w, d, w, w, d, w]) + bdx_move_z(-6)
               # Two more chunks: a cache of two sends the first one away.
               + bdx_move_x(16) + bdx_place(w) + bdx_move_x(16) + bdx_place(w) + bdx_move_x(-32)
               # Back in the first chunk: a dry run over the water of z 0, 2 and 3, then water at z 1.
               + bdx_run([d, d, d, d]) + bdx_move_z(-3) + bdx_place(w)
               + bdx_move_x(16) + bdx_move_z(-1) + bdx_place_text(dry)
               + bdx_move_x(16) + bdx_move_z(1) + bdx_place_text(wet))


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
        "blocks.bdx": bdx(wet, dry, bdx_place(BDX_WET) + b"\x0e" + bdx_place(BDX_DRY)),
        "world.bdx": bdx_world(wet, dry),
    }
    for name, text in files.items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(text)
    for name, data in binaries.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()

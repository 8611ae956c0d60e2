#!/usr/bin/python3
"""Writes the same blocks as GangBan files of all seven layouts, from the
format's rules alone (json and zlib of Python, not the library).

Usage: gangban_layouts.py OUT_DIR [jobs...]
  without jobs: OUT_DIR/v1.json ... v6.json, v7.reb (the shared block set)
  a job "delta:N:PATH" writes a V6 file of N blocks (a cube of stone) at PATH,
  and "deltaz:N:PATH" the same compressed as V7.
"""
import json
import os
import sys
import zlib

# Legacy names with data values, command blocks, a chest with items and a
# block whose block entity is SNBT text. World positions, some negative.
BLOCKS = [
    # x, y, z, name, data, extra
    (-3, 5, 2, "minecraft:stone", 0, None),
    (4, 5, 2, "minecraft:stone", 1, None),
    (0, 7, -6, "minecraft:wool", 14, None),
    (1, 6, 20, "no_such:block", 3, None),
    (2, 5, 2, "minecraft:command_block", 0,
     {"kind": "command", "cmd": "say hi", "name": "Greeter", "auto": True, "condition": False, "mode": 0, "tick": 5}),
    (3, 5, 2, "minecraft:repeating_command_block", 0,
     {"kind": "command", "cmd": "tp @p ~ ~1 ~", "name": "", "auto": False, "condition": True, "mode": 1, "tick": 0}),
    (3, 6, 3, "minecraft:chest", 2,
     {"kind": "items", "items": [{"slot": 0, "ns": "minecraft:apple", "num": 3, "aux": 0},
                                 {"slot": 5, "ns": "minecraft:stone", "num": 64, "aux": 1}]}),
    (-1, 8, 0, "minecraft:stone", 2, {"kind": "snbt", "text": "{id:\"Sign\",Text:\"hello\"}"}),
]
MODE_NAMES = {0: "impulse", 1: "repeat", 2: "chain"}
STREAM_NAMES = {0: "minecraft:command_block", 1: "minecraft:repeating_command_block", 2: "minecraft:chain_command_block"}


def palette_of(blocks):
    names = []
    for block in blocks:
        if block[3] not in names:
            names.append(block[3])
    return names


def dump(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def snbt_of(extra):
    """The SNBT text V3 and V4 carry for a block's extra."""
    if extra["kind"] == "snbt":
        return extra["text"]
    if extra["kind"] == "command":
        return "{id:\"CommandBlock\",Command:%s,CustomName:%s}" % (json.dumps(extra["cmd"]), json.dumps(extra["name"]))
    items = ",".join("{Slot:%db,Name:%s,Count:%db,Damage:%ds}" % (i["slot"], json.dumps(i["ns"]), i["num"], i["aux"])
                     for i in extra["items"])
    return "{id:\"Chest\",Items:[%s]}" % items


def box_of(blocks):
    low = [min(b[axis] for b in blocks) for axis in range(3)]
    high = [max(b[axis] for b in blocks) for axis in range(3)]
    return low, high


def v1_v2(blocks, with_range):
    palette = palette_of(blocks)
    entries = []
    for x, y, z, name, data, extra in blocks:
        entry = {"id": palette.index(name), "aux": data, "p": [x, y, z]}
        if extra and extra["kind"] == "command":
            entry["cmds"] = {"cmd": extra["cmd"], "name": extra["name"], "auto": extra["auto"],
                             "condition": extra["condition"], "mode": MODE_NAMES[extra["mode"]], "tick": extra["tick"]}
        entries.append(entry)
    if with_range:
        low, high = box_of(blocks)
        entries.append({"start": high, "end": low})
    entries.append({"list": palette})
    return dump(entries)


def chunked(blocks, v3):
    palette = palette_of(blocks)
    low, high = box_of(blocks)
    chunks = {}
    for x, y, z, name, data, extra in blocks:
        key = (x // 16 * 16, z // 16 * 16)
        block = [palette.index(name), data, x - key[0], y, z - key[1]]
        if extra:
            block += ["nbt", snbt_of(extra)]
        chunks.setdefault(key, []).append(block)
    # V4 readers ignore the header's members; files carry them all the same.
    header = {"x": low[0], "y": low[1], "z": low[2],
              "xcha": high[0] - low[0] + 1, "ycha": high[1] - low[1] + 1, "zcha": high[2] - low[2] + 1}
    packed = "".join("[%d]%s[%d]" % (i, name, i) for i, name in enumerate(palette)) if v3 else palette
    entries = [header, packed]
    for (gx, gz), data in sorted(chunks.items()):
        entries.append({"grids": {"x": gx, "z": gz}, "data": data})
    return dump(entries)


def stream_parts(blocks, palette):
    """(x, y, z, primary, secondary, extra JSON or None) of each block in the stream layouts."""
    for x, y, z, name, data, extra in blocks:
        if extra and extra["kind"] == "command":
            command = {"cmd": extra["cmd"], "auto": extra["auto"], "condition": extra["condition"], "delay": extra["tick"]}
            if extra["name"]:
                command["name"] = extra["name"]
            yield x, y, z, data, extra["mode"], command
        elif extra and extra["kind"] == "items":
            yield x, y, z, palette.index(name), data, extra["items"]
        else:
            yield x, y, z, palette.index(name), data, None


def v5(blocks):
    palette = palette_of(blocks)
    stream = []
    for x, y, z, primary, secondary, extra in stream_parts(blocks, palette):
        stream += [7, x, y, z, primary, secondary]
        if extra is not None:
            stream.append(extra)
    return dump(stream + [{"ep": [0, 0, 0]}, palette])


def v6(blocks):
    palette = palette_of(blocks)
    entries = [[0, 0, 0, "skipped", "entry"]]
    cursor = [0, 0, 0]
    for x, y, z, primary, secondary, extra in stream_parts(blocks, palette):
        entry = [x - cursor[0], y - cursor[1], z - cursor[2], primary, secondary]
        cursor = [x, y, z]
        if extra is not None:
            entry.append(extra)
        entries.append(entry)
    return dump(entries + [palette])


def delta_cube(count):
    """A V6 document of count stone blocks filling a 128-wide cube row by row."""
    side = 128
    parts = ["["]
    for i in range(count):
        if i == 0:
            parts.append("[0,0,0,0,0]")
        elif i % side != 0:
            parts.append(",[1,0,0,0,%d]" % (i % 3))
        elif i % (side * side) != 0:
            parts.append(",[%d,0,1,0,0]" % -(side - 1))
        else:
            parts.append(",[%d,1,%d,0,0]" % (-(side - 1), -(side - 1)))
    parts.append(',["minecraft:stone"]]')
    return "".join(parts)


def write(path, text, compressed=False):
    data = text.encode("utf-8")
    if compressed:
        # Bytes after the zlib stream are no part of the document.
        data = zlib.compress(data) + b"trailing bytes"
    with open(path, "wb") as out:
        out.write(data)


def main():
    out_dir = sys.argv[1]
    jobs = sys.argv[2:]
    if not jobs:
        write(os.path.join(out_dir, "v1.json"), v1_v2(BLOCKS, True))
        write(os.path.join(out_dir, "v2.json"), v1_v2(BLOCKS, False))
        write(os.path.join(out_dir, "v3.json"), chunked(BLOCKS, True))
        write(os.path.join(out_dir, "v4.json"), chunked(BLOCKS, False))
        write(os.path.join(out_dir, "v5.json"), v5(BLOCKS))
        write(os.path.join(out_dir, "v6.json"), v6(BLOCKS))
        write(os.path.join(out_dir, "v7.reb"), v6(BLOCKS), compressed=True)
    for job in jobs:
        kind, count, path = job.split(":", 2)
        write(path, delta_cube(int(count)), compressed=kind == "deltaz")


main()

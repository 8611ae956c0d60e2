#!/usr/bin/python3
"""Builds IBImport and TIBI files from a JSON manifest, written from the file
layouts alone (struct, zlib raw deflate, hashlib md5), independent of the
library's readers.

usage: make_files.py MANIFEST OUTDIR
Manifest: {"tibi_key": text, "ibimport": [...], "tibi": [...]}; see the test
support for the members of an entry.
"""
import hashlib
import json
import sys
import zlib


def leb128(value, pad_to=0):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            break
    while len(out) < pad_to:
        out[-1] |= 0x80
        out.append(0)
    return bytes(out)


def data_bytes(case):
    if "hex" in case:
        return bytes.fromhex(case["hex"])
    if "json" in case:
        return json.dumps(case["json"], ensure_ascii=False).encode("utf-8")
    if "blanks" in case:  # a long run of spaces, made here so the manifest stays small
        return (case["text"] + " " * case["blanks"] + case.get("after", "")).encode("utf-8")
    return case.get("text", "").encode("utf-8")


def many_setblocks(case):
    """A script of `setblocks` lines on a 1000-wide grid and settings objects
    that no command holds."""
    lines = [f"setblock {i % 1000} {i // 1000 % 100} {i // 100000} stone" for i in range(case["setblocks"])]
    objects = [{"posX": str(i % 1000), "posY": "-5", "posZ": str(i // 1000)} for i in range(case["dropped"])]
    objects.append({"posX": "3", "posY": "0", "posZ": "0", "Commandtitle": "kept"})
    return [{"text": "\n".join(lines)}, {"json": objects}]


def many_command_blocks(count):
    """A fill of command blocks 100 wide and deep, high enough for `count`,
    and one settings object for each of its first `count` cells."""
    side = 100
    height = -(-count // (side * side))
    script = f"fill 0 0 0 {side - 1} {height - 1} {side - 1} minecraft:command_block"
    objects = [{"posX": str(i % side), "posY": str(i // (side * side)), "posZ": str(i // side % side),
                "CommandMessage": "c2F5IGhp"} for i in range(count)]
    return [{"text": script}, {"json": objects}]


def ibimport_file(entry):
    if "many_setblocks" in entry:
        entry["segments"] = many_setblocks(entry["many_setblocks"])
    if "many_command_blocks" in entry:
        entry["segments"] = many_command_blocks(entry["many_command_blocks"])
    out = bytearray(entry.get("magic", "IBImport ").encode("latin-1"))
    for segment in entry.get("segments", []):
        data = data_bytes(segment)
        key = segment.get("key", 0)
        length = segment.get("length", len(data))
        out += leb128(length, segment.get("pad", 0))
        out.append(key)
        out += bytes(b ^ key for b in data)
    out += bytes.fromhex(entry.get("tail_hex", ""))
    return bytes(out)


def tibi_payload(entry):
    if "payload_hex" in entry:
        return bytes.fromhex(entry["payload_hex"])
    if "payload_zeros" in entry:
        return bytes(entry["payload_zeros"])
    out = bytearray()
    for table in ("blocks", "properties"):
        rows = entry.get(table, [])
        out += leb128(len(rows))
        for line, text in rows:
            data = text.encode("utf-8")
            out += leb128(line) + leb128(len(data)) + data
    commands = entry.get("commands", [])
    out += leb128(entry.get("command_count", len(commands)))
    for command in commands:
        for value in command:
            out += leb128(value)
    out += bytes.fromhex(entry.get("payload_tail_hex", ""))
    return bytes(out)


def tibi_file(entry, key_text):
    header = bytes.fromhex(entry.get("header_hex", "00" * 15))
    payload = tibi_payload(entry)
    if "decoded_hex" in entry:
        decoded = bytes.fromhex(entry["decoded_hex"])
    else:
        digest = hashlib.md5(header + key_text.encode("ascii") + str(len(payload)).encode("ascii")).digest()
        decoded = header + bytes(b ^ digest[i % 16] for i, b in enumerate(payload))
    compressor = zlib.compressobj(level=entry.get("level", 6), wbits=-15)
    compressed = compressor.compress(decoded) + compressor.flush()
    if "truncate_to" in entry:
        compressed = compressed[: entry["truncate_to"]]
    return compressed + bytes.fromhex(entry.get("trailing_hex", ""))


def main():
    manifest = json.load(open(sys.argv[1], encoding="utf-8"))
    outdir = sys.argv[2]
    for entry in manifest.get("ibimport", []):
        with open(f"{outdir}/{entry['name']}", "wb") as f:
            f.write(ibimport_file(entry))
    for entry in manifest.get("tibi", []):
        with open(f"{outdir}/{entry['name']}", "wb") as f:
            f.write(tibi_file(entry, manifest["tibi_key"]))
    for entry in manifest.get("md5", []):
        with open(f"{outdir}/{entry['name']}", "w") as f:
            f.write(hashlib.md5(entry["text"].encode("latin-1")).hexdigest())


main()

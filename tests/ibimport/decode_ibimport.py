#!/usr/bin/python3
"""An independent IBImport decoder: segments (LEB128 length, key byte, XOR),
the script's CRLF lines expanded to voxels, the settings JSON with Base64
commands. Prints {"voxels": {"x,y,z": state text}, "blocks": [...]}.

usage: decode_ibimport.py FILE
"""
import base64
import json
import sys


def segments(data):
    assert data[:9] == b"IBImport ", "magic"
    at = 9
    while at < len(data):
        length = shift = 0
        while True:
            byte = data[at]
            at += 1
            length |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                break
        key = data[at]
        at += 1
        yield bytes(b ^ key for b in data[at:at + length])
        at += length


def coordinate(word):
    return int(word[1:] or "0") if word.startswith("~") else int(word)


def main():
    parts = list(segments(open(sys.argv[1], "rb").read()))
    voxels = {}
    for line in parts[0].decode("utf-8").split("\r\n"):
        if not line:
            continue
        words = line.split(" ", 7 if line.startswith("fill") else 4)
        n = 6 if words[0] == "fill" else 3
        c = [coordinate(w) for w in words[1:1 + n]]
        if n == 3:
            c += c
        state = words[1 + n]
        for x in range(min(c[0], c[3]), max(c[0], c[3]) + 1):
            for y in range(min(c[1], c[4]), max(c[1], c[4]) + 1):
                for z in range(min(c[2], c[5]), max(c[2], c[5]) + 1):
                    voxels[f"{x},{y},{z}"] = state
    blocks = json.loads(parts[1].decode("utf-8")) if len(parts) > 1 else []
    for block in blocks:
        block["CommandMessage"] = base64.b64decode(block["CommandMessage"], validate=True).decode("utf-8")
    print(json.dumps({"voxels": voxels, "blocks": blocks}, ensure_ascii=False))


main()

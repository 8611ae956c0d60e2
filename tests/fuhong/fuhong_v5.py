#!/usr/bin/env python3
"""Writes FuHong V5 files for the tests, independently of the library.

Arguments are triples MODE IN OUT, one file each:

encipher IN OUT: IN is UTF-8 text; rune i becomes (p XOR K[i % 11]) + i % 3,
                 the runes are written as UTF-8 and the whole is zlib-compressed.
raw IN OUT:      IN's bytes are zlib-compressed as they are (hand-made payloads).
decipher IN OUT: IN is a V5 file; OUT gets its plain text, checked to be JSON.
"""
import json
import sys
import zlib

KEY = [0x4B, 0x6F, 0x72, 0x76, 0x65, 0x6C, 0x46, 0x48, 0x76, 0x35, 0x21]


def encipher(text):
    out = []
    for i, ch in enumerate(text):
        out.append(chr((ord(ch) ^ KEY[i % 11]) + i % 3))
    return "".join(out).encode("utf-8")


def decipher(data):
    text = zlib.decompress(data).decode("utf-8")
    plain = "".join(chr((ord(ch) - i % 3) ^ KEY[i % 11]) for i, ch in enumerate(text))
    json.loads(plain)
    return plain.encode("utf-8")


def main():
    args = sys.argv[1:]
    for i in range(0, len(args), 3):
        mode, source, target = args[i:i + 3]
        data = open(source, "rb").read()
        if mode == "decipher":
            open(target, "wb").write(decipher(data))
            continue
        payload = encipher(data.decode("utf-8")) if mode == "encipher" else data
        open(target, "wb").write(zlib.compress(payload))


if __name__ == "__main__":
    main()

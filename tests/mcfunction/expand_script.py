#!/usr/bin/env python3
"""Expands the setblock and fill lines of a command script into voxels, later
lines winning, and prints the size, then one "x y z name" line per non-air
voxel relative to the minimum corner of all placing lines. With --texts the
whole block text (name and bracketed states) stands in place of the name."""
import sys


def coordinate(token):
    if token.startswith("~"):
        token = token[1:]
        if token == "":
            return 0
    return int(token)


def block_name(rest, whole_text):
    word = rest.split()[0]
    name = word.split("[", 1)[0]
    if not whole_text:
        return name if ":" in name else "minecraft:" + name
    return word


def main(path, whole_text):
    boxes = []
    with open(path, "rb") as handle:
        for raw in handle.read().decode().split("\n"):
            words = raw.split()
            if not words or words[0].startswith("#"):
                continue
            verb = words[0].lower()
            count = {"fill": 6, "setblock": 3}.get(verb)
            if count is None:
                continue
            numbers = [coordinate(w) for w in words[1:1 + count]]
            name = block_name(" ".join(words[1 + count:]), whole_text)
            if verb == "setblock":
                numbers = numbers + numbers
            low = [min(numbers[i], numbers[i + 3]) for i in range(3)]
            high = [max(numbers[i], numbers[i + 3]) for i in range(3)]
            boxes.append((low, high, name))
    origin = [min(b[0][i] for b in boxes) for i in range(3)]
    top = [max(b[1][i] for b in boxes) for i in range(3)]
    voxels = {}
    for low, high, name in boxes:
        for x in range(low[0], high[0] + 1):
            for y in range(low[1], high[1] + 1):
                for z in range(low[2], high[2] + 1):
                    voxels[(x - origin[0], y - origin[1], z - origin[2])] = name
    print(*[top[i] - origin[i] + 1 for i in range(3)])
    for (x, y, z), name in sorted(voxels.items()):
        if name.split("[", 1)[0] not in ("minecraft:air", "air"):
            print(x, y, z, name)


if __name__ == "__main__":
    texts = sys.argv[1] == "--texts"
    main(sys.argv[2 if texts else 1], texts)

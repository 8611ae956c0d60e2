"""Writes the BCF files of the BCF tests, field by field from the format's
description, into one folder.

Usage: python3 make_bcf.py <output folder>
"""
import json
import os
import random
import struct
import sys

HEADER_SIZE = 59


def string(text):
    data = text.encode("utf-8")
    return struct.pack("<H", len(data)) + data


def id_text_map(entries, id_format):
    return struct.pack("<I", len(entries)) + b"".join(struct.pack(id_format, i) + string(t) for i, t in entries)


def palette_table(entries):
    out = struct.pack("<I", len(entries))
    for palette_id, type_id, states in entries:
        out += struct.pack("<IHH", palette_id, type_id, len(states))
        out += b"".join(struct.pack("<BB", n, v) for n, v in states)
    return out


def section(origin, regions):
    body = struct.pack("<hhhI", *origin, len(regions))
    body += b"".join(struct.pack("<Ihhhhhh", *region) for region in regions)
    return struct.pack("<Q", len(body)) + body


def bcf(types, names, values, palette, sections, palette_pointer=True):
    """Header, type map, state name map, state value map, palette, offset
    table, then the sections; a section of None is an empty table slot."""
    tables = [id_text_map(types, "<H"), id_text_map(names, "<B"), id_text_map(values, "<B"), palette_table(palette)]
    pointers = []
    position = HEADER_SIZE
    for table in tables:
        pointers.append(position)
        position += len(table)
    table_pointer = position
    position += 8 + 8 * len(sections)
    offsets, bodies = [], []
    for entry in sections:
        if entry is None:
            offsets.append(0)
            continue
        body = section(*entry)
        offsets.append(position)
        bodies.append(body)
        position += len(body)
    header = b"BCF" + struct.pack("<BHHHBQ", 1, 16, 16, 16, 16, len(sections))
    header += struct.pack("<QQQQQ", table_pointer, pointers[3] if palette_pointer else 0, pointers[0], pointers[1],
                          pointers[2])
    assert len(header) == HEADER_SIZE
    offset_table = struct.pack("<Q", len(sections)) + b"".join(struct.pack("<Q", o) for o in offsets)
    return header + b"".join(tables) + offset_table + b"".join(bodies)


def patch_u64(data, at, value):
    return data[:at] + struct.pack("<Q", value) + data[at + 8:]


def offset_table_pointer(data):
    return struct.unpack_from("<Q", data, 19)[0]


TYPES = [(1, "minecraft:stone"), (2, "minecraft:glass"), (3, "minecraft:air"), (4, "minecraft:cyan_terracotta"),
         (5, "minecraft:oak_stairs"), (6, "minecraft:custom")]
PALETTE = [(10, 1, []), (20, 2, []), (30, 3, []), (40, 4, [])]


def simple(sections, palette=PALETTE, **kwargs):
    return bcf(TYPES, [], [], palette, sections, **kwargs)


def small_files():
    stone = [((0, 0, 0), [(10, 0, 0, 0, 1, 0, 0)])]
    files = {
        "two_bytes": b"BC",
        "bad_magic": b"XCF" + bytes(70),
        "short_header": simple(stone)[:30],
        "table_pointer_zero": patch_u64(simple(stone), 19, 0),
        "no_palette": simple(stone, palette_pointer=False),
        "missing_type": simple([((0, 0, 0), [(50, 0, 0, 0, 3, 3, 3), (10, 1, 0, 0, 1, 0, 0)])],
                               palette=PALETTE + [(50, 99, [])]),
        "swapped_corners": simple([((0, 0, 0), [(10, 5, 0, 0, 3, 1, 1)])]),
        "overlap": simple([((0, 0, 0), [(10, 0, 0, 0, 3, 0, 0)]), ((0, 0, 0), [(20, 2, 0, 0, 5, 0, 0)])]),
        "largest": simple([((0, 0, 0), [(10, 0, 0, 0, 511, 1023, 511)])]),
        "one_block_too_many": simple([((0, 0, 0), [(10, 0, 0, 0, 511, 1023, 511)]),
                                      ((0, 0, 0), [(20, 600, 0, 0, 600, 0, 0)])]),
        "corner": simple([((0, 0, 0), [(10, 10, 70, -5, 12, 72, -3)])]),
        "section_origins": simple([((100, -50, 7), [(10, -100, 50, -7, -100, 50, -7)]),
                                   ((-3, 2, 1), [(20, 0, 0, 0, 0, 0, 0)])]),
        "cyan_terracotta": simple([((0, 0, 0), [(40, 0, 0, 0, 0, 0, 0), (30, 1, 0, 0, 1, 0, 0)])]),
        "repeated_ids": bcf([(1, "minecraft:stone"), (1, "minecraft:glass")], [], [],
                            [(10, 1, []), (11, 9, []), (11, 1, [])],
                            [((0, 0, 0), [(10, 0, 0, 0, 0, 0, 0), (11, 1, 0, 0, 1, 0, 0)])]),
        "states": bcf(TYPES, [(1, "upside_down_bit"), (2, "weirdo_direction"), (3, "nonsense"), (4, "flavour"),
                              (5, "empty"), (5, "")],
                      [(1, "true"), (2, "2"), (3, "x"), (4, "false"), (5, "3"), (6, "")],
                      [(1, 5, [(1, 1), (2, 2), (3, 3)]),   # adjusted default: stairs 1/2
                       (2, 5, [(4, 1), (1, 4)]),           # flavour ignored, false -> 0: the default
                       (3, 5, [(1, 1), (2, 5)]),           # stairs 1/3 unknown: Java text of the raw pairs
                       (4, 6, [(4, 4)]),                   # no default state: Java text
                       (5, 5, [(5, 1), (1, 6), (9, 1)]),   # empty texts and unknown ids add nothing
                       (6, 6, [(3, 5)])],                  # resolves nowhere: skipped
                      [((0, 0, 0), [(1, 0, 0, 0, 0, 0, 0), (2, 1, 0, 0, 1, 0, 0), (3, 2, 0, 0, 2, 0, 0),
                                    (4, 3, 0, 0, 3, 0, 0), (5, 4, 0, 0, 4, 0, 0), (6, 5, 0, 0, 5, 0, 0)])]),
    }
    over_count = simple(stone)
    files["offset_count_over"] = patch_u64(over_count, offset_table_pointer(over_count), 16_777_217)
    # The count and one offset are followed by one section of 34 bytes: room for 5 offsets.
    files["offset_table_short"] = patch_u64(over_count, offset_table_pointer(over_count), 6)
    two_sections = simple([None, ((0, 0, 0), [(10, 0, 0, 0, 0, 0, 0)]), ((0, 0, 0), [(10, 1, 2, 3, 4, 5, 6)])])
    files["truncated_region"] = two_sections[:len(two_sections) - 16 + 4 + 1]
    region_count_over = simple([((0, 0, 0), [(10, 0, 0, 0, 0, 0, 0)])])
    files["region_count_over"] = region_count_over[:-16 - 4] + struct.pack("<I", 16_777_217) + region_count_over[-16:]
    return files


def many_regions(solid, air):
    """One section of `solid` one-block stone boxes and `air` air boxes, all at
    the origin, built by repeating one record."""
    stone = struct.pack("<Ihhhhhh", 10, 0, 0, 0, 0, 0, 0)
    nothing = struct.pack("<Ihhhhhh", 30, 0, 0, 0, 0, 0, 0)
    body = struct.pack("<hhhI", 0, 0, 0, solid + air) + stone * solid + nothing * air
    data = simple([((0, 0, 0), [])])
    # The lone empty section is the file's last 18 bytes: replace it by this one.
    return data[:-18] + struct.pack("<Q", len(body)) + body


def random_file(rng):
    """Over 4,096 table slots (some empty), boxes of stone, glass, air and an
    unknown palette id, corners in either order; the expected blocks are the
    boxes painted in file order, air boxes painting nothing."""
    palette_ids = [10, 20, 30, 77]
    names = {10: "minecraft:stone", 20: "minecraft:glass"}
    sections, painted = [], {}
    for _ in range(4500):
        if rng.random() < 0.1:
            sections.append(None)
            continue
        origin = (rng.randint(-40, 40), rng.randint(-10, 10), rng.randint(-40, 40))
        regions = []
        for _ in range(rng.randint(0, 2)):
            a = [rng.randint(-30, 30) for _ in range(3)]
            b = [c + rng.randint(-3, 3) for c in a]
            palette_id = rng.choice(palette_ids)
            regions.append((palette_id, a[0], a[1], a[2], b[0], b[1], b[2]))
            if palette_id not in names:
                continue
            lo = [min(a[i], b[i]) + origin[i] for i in range(3)]
            hi = [max(a[i], b[i]) + origin[i] for i in range(3)]
            for x in range(lo[0], hi[0] + 1):
                for y in range(lo[1], hi[1] + 1):
                    for z in range(lo[2], hi[2] + 1):
                        painted[(x, y, z)] = names[palette_id]
        sections.append((origin, regions))
    data = simple(sections)
    low = [min(p[i] for p in painted) for i in range(3)]
    high = [max(p[i] for p in painted) for i in range(3)]
    expected = {
        "size": [high[i] - low[i] + 1 for i in range(3)],
        "blocks": [[x - low[0], y - low[1], z - low[2], name] for (x, y, z), name in sorted(painted.items())],
    }
    return data, expected


def assets_file():
    names = [(1, "upside_down_bit"), (2, "weirdo_direction")]
    values = [(1, "true"), (2, "3")]
    palette = [(1, 1, []), (2, 2, []), (3, 5, [(1, 1), (2, 2)])]
    sections = [((0, 0, 0), [(1, 0, 0, 0, 20, 2, 20), (2, 5, 1, 5, 7, 1, 7), (3, 30, 0, 0, 30, 0, 0)])]
    return bcf(TYPES, names, values, palette, sections)


def main():
    out = sys.argv[1]
    files = small_files()
    files["random"], expected = random_file(random.Random(34))
    files["assets"] = assets_file()
    files["regions_4000000"] = many_regions(4_000_000, 1)
    files["regions_4000001"] = many_regions(4_000_001, 0)
    for name, data in files.items():
        with open(os.path.join(out, name + ".bcf"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "random.expected.json"), "w") as f:
        json.dump(expected, f)


if __name__ == "__main__":
    main()

"""Writes compressed MianYang files (V3 zlib JSON, V4 gzip records) for the
reader's stream tests, with the message each one must fail with ("" when it
reads), into cases.json of the output folder.

Usage: python3 mianyang_cases.py <output folder>
"""
import gzip
import json
import os
import struct
import sys
import zlib

V3_FAIL = "解析 MianYangV3 失败: "
V4_FAIL = "解析 MianYangV4 失败: "
NAMES = ["minecraft:stone", "minecraft:wool"]
V3_DOC = json.dumps({"namespaces": NAMES, "chunkedBlocks": [
    {"startX": 0, "startZ": 0, "blocks": [[0, 1, 1, 2, 3], [1, 14, 0, 0, 0, "{id:\"Sign\"}"]]}]}).encode()


def v4_header(size=(4, 4, 4), names=NAMES, block_count=1, mins=(0, 0, 0)):
    head = struct.pack("<8i", *mins, *size, len(names), block_count)
    for name in names:
        head += struct.pack("<H", len(name)) + name.encode()
    return head


def v4_block(delta, index, aux, nbt=b"", entity=b""):
    return struct.pack("<3hBBi", *delta, index, aux, len(nbt)) + nbt + struct.pack("<i", len(entity)) + entity


def main():
    out = sys.argv[1]
    cases = []

    def write(name, data, expected):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        cases.append([name, expected])

    packed = zlib.compress(V3_DOC)
    write("whole.building", packed, "")
    write("trailing.building", packed + b"garbage after the stream", "")
    cut = packed[: len(packed) // 2]
    write("cut.building", cut, V3_FAIL + "MianYangV3 压缩流被截断，compressed offset %d" % len(cut))
    garbage = b"\x78\x9c" + bytes(range(200, 256)) * 3
    d = zlib.decompressobj()
    try:
        d.decompress(garbage)
        raise SystemExit("garbage must not inflate")
    except zlib.error:
        pass
    cases_before = len(cases)
    write("garbage.building", garbage, "")  # message checked by prefix in the test
    cases[cases_before][1] = V3_FAIL + "MianYangV3 解压失败，compressed offset "

    blocks = v4_block((1, 2, 3), 0, 1) + v4_block((-2, 0, 0), 1, 14, b"{id:\"Sign\"}", b"skipped")
    write("whole.buildingx", gzip.compress(v4_header(block_count=2) + blocks) + b"trailing", "")
    write("other_mins.buildingx", gzip.compress(v4_header(block_count=2, mins=(-7, 99, 12345)) + blocks), "")

    write("names0.buildingx", gzip.compress(v4_header(names=[], block_count=1)), "MianYangV4 namespace count 无效: 0")
    write("width0.buildingx", gzip.compress(v4_header(size=(0, 4, 4))),
          V4_FAIL + "MianYangV4 width 必须为正数")
    write("height_big.buildingx", gzip.compress(v4_header(size=(4, 1048577, 4))),
          V4_FAIL + "MianYangV4 height 超过安全上限 1048576")
    write("blocks0.buildingx", gzip.compress(v4_header(block_count=0)), "MianYangV4 block count 无效: 0")
    empty_name = struct.pack("<8i", 0, 0, 0, 4, 4, 4, 2, 1) + struct.pack("<H", 4) + b"abcd" + struct.pack("<H", 0)
    write("name_empty.buildingx", gzip.compress(empty_name), "MianYangV4 namespace #1 长度为 0")

    head = v4_header(block_count=9)
    records = b"".join(v4_block((1, 0, 0), 0, 0) for _ in range(7))
    nbt_start = len(head) + len(records) + 12
    cut_inside = head + records + struct.pack("<3hBBi", 1, 0, 0, 0, 0, 40) + b"{id:\"Chest\""
    write("cut_nbt.buildingx", gzip.compress(cut_inside),
          V4_FAIL + "MianYangV4 block #7 NBT data 被截断，decoded offset %d" % nbt_start)
    index_at = len(head) + 8
    write("index_equal.buildingx", gzip.compress(head + v4_block((0, 0, 0), 2, 0)),
          "MianYangV4 block #0 namespace 索引越界: 2, decoded offset %d" % index_at)
    write("nbt_negative.buildingx", gzip.compress(head + struct.pack("<3hBBi", 0, 0, 0, 0, 0, -1)),
          "MianYangV4 block #0 NBT 长度为负数，decoded offset %d" % (len(head) + 8))
    write("entity_negative.buildingx", gzip.compress(head + struct.pack("<3hBBii", 0, 0, 0, 0, 0, 0, -5)),
          "MianYangV4 block #0 entity 长度为负数，decoded offset %d" % (len(head) + 12))
    bad_nbt = v4_block((1, 1, 1), 0, 0, b"{id:")
    write("nbt_bad.buildingx", gzip.compress(head + bad_nbt), "NBT_BAD")
    cut_dx = head + v4_block((1, 0, 0), 0, 0) + b"\x01"
    write("cut_dx.buildingx", gzip.compress(cut_dx),
          V4_FAIL + "MianYangV4 block #1 dx 被截断，decoded offset %d" % (len(head) + 16))

    # Fewer than 100 bytes that ask for a 2 GiB NBT text.
    demanding = gzip.compress(head + struct.pack("<3hBBi", 0, 0, 0, 0, 0, 0x7FFFFFFF) + b"{}")
    assert len(demanding) < 100, len(demanding)
    write("demanding.buildingx", demanding,
          V4_FAIL + "MianYangV4 block #0 NBT data 被截断，decoded offset %d" % (len(head) + 12))

    # One entry of four million numbers: a small stream that inflates a thousandfold.
    bomb = b'{"namespaces":["minecraft:stone"],"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0' + \
        b",0" * 4_000_000 + b"]]}]}"
    write("bomb.building", zlib.compress(bomb, 9),
          V3_FAIL + "MianYangV3 chunk #0 block #0: 条目超过 soft_memory_budget")

    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump(cases, f, ensure_ascii=False)


if __name__ == "__main__":
    main()

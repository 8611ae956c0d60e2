#!/usr/bin/env python3
"""Writes small files that decode to huge hostile contents, independently of
the library: a 32 MiB string or number inside compressed JSON formats, a
Schematic whose Blocks array inflates to 32 MiB of real bytes, and small valid
NBT files of five formats whose block entity, block data or metadata holds a
list of empty compounds (one zero byte each in the file), and the same list in
the SNBT or JSON block-entity texts of MianYang, GangBan and FuHong files and
in a BDX NBT payload, and block entities that KBDX, GangBan and FuHong files
build from a block's JSON, an AxiomBP file of one uniform region repeated
past its placement cap, arrays of numbers that fit the budget only when
counted at one slot a number, and compressed JSON nested a million arrays
deep. Then files that
repeat one record many times: AxiomBP regions over one place, GangBan deltas,
BDX chests, IBImport command-block settings at one block, fills of one box,
BDX blocks far apart and a RunAway list of one cell. Last, where plyvel is
installed, a world of two chunks whose records each repeat one chest.

Usage: python3 hostile_inputs.py <output folder>
"""
import gzip
import json
import os
import struct
import subprocess
import sys
import zlib

HUGE = 32 << 20
PIECE = 1 << 20
# The FuHong V5 rune key; the cipher of a run repeats every 33 runes.
FUHONG_KEY = [0x4B, 0x6F, 0x72, 0x76, 0x65, 0x6C, 0x46, 0x48, 0x76, 0x35, 0x21]
FUHONG_PERIOD = 33


def compressed(pieces, wrap):
    """Streams the pieces through one compressor; wrap is zlib's wbits."""
    packer = zlib.compressobj(1, zlib.DEFLATED, wrap)
    out = [packer.compress(piece) for piece in pieces]
    out.append(packer.flush())
    return b"".join(out)


def with_run(head, unit, tail):
    """head, HUGE bytes of unit repeated, tail: as pieces of about 1 MiB."""
    yield head
    run = unit * (PIECE // len(unit))
    for _ in range(HUGE // len(run)):
        yield run
    yield tail


def fuhong_cipher(text, start):
    return "".join(chr((ord(ch) ^ FUHONG_KEY[(start + i) % 11]) + (start + i) % 3) for i, ch in enumerate(text))


def fuhong_pieces(head, unit, tail):
    """The enciphered runes of head, HUGE runes of unit, tail, as UTF-8 pieces."""
    yield fuhong_cipher(head, 0).encode()
    at = len(head)
    # One piece is a whole number of cipher periods, so every piece enciphers alike.
    per_piece = PIECE - PIECE % FUHONG_PERIOD
    piece = fuhong_cipher(unit * per_piece, at).encode()
    for _ in range(HUGE // per_piece):
        yield piece
    at += HUGE // per_piece * per_piece
    yield fuhong_cipher(tail, at).encode()


def nbt_tag(kind, name):
    encoded = name.encode()
    return struct.pack(">bH", kind, len(encoded)) + encoded


def schematic_pieces():
    head = nbt_tag(10, "Schematic")
    for axis, extent in (("Width", 1024), ("Height", 64), ("Length", 1024)):
        head += nbt_tag(2, axis) + struct.pack(">h", extent)
    yield head + nbt_tag(7, "Blocks") + struct.pack(">i", HUGE)
    zeros = bytes(PIECE)
    for _ in range(HUGE // PIECE):
        yield zeros
    yield nbt_tag(7, "Data") + struct.pack(">i", HUGE) + b"\0" * 16


def schematic_tile_entities(count):
    """A one-block Schematic whose TileEntities list holds `count` empty compounds."""
    body = nbt_tag(10, "Schematic")
    for axis in ("Width", "Height", "Length"):
        body += nbt_tag(2, axis) + struct.pack(">h", 1)
    body += nbt_tag(7, "Blocks") + struct.pack(">i", 1) + b"\1" + nbt_tag(7, "Data") + struct.pack(">i", 1) + b"\0"
    body += nbt_tag(9, "TileEntities") + struct.pack(">bi", 10, count) + b"\0" * count + b"\0"
    return gzip.compress(body, 9)


def nbt_named(kind, name, payload):
    return nbt_tag(kind, name) + payload


def nbt_string_payload(text):
    encoded = text.encode()
    return struct.pack(">H", len(encoded)) + encoded


def axiombp_region():
    """One 16^3 region, stone and air alternating along x."""
    palette = struct.pack(">bi", 10, 2)
    for name in ("minecraft:air", "minecraft:stone"):
        palette += nbt_named(8, "Name", nbt_string_payload(name)) + b"\0"
    # Four-bit indices, sixteen to a long: 0x1010... puts stone at every odd x.
    data = struct.pack(">i", 256) + struct.pack(">q", 0x1010101010101010) * 256
    states = nbt_named(9, "palette", palette) + nbt_named(12, "data", data) + b"\0"
    coordinates = b"".join(nbt_named(3, axis, struct.pack(">i", 0)) for axis in "XYZ")
    return coordinates + nbt_named(10, "BlockStates", states) + b"\0"


def axiombp_uniform_region(name="minecraft:stone"):
    """One 16^3 region of one block: a one-entry palette and no data."""
    palette = struct.pack(">bi", 10, 1) + nbt_named(8, "Name", nbt_string_payload(name)) + b"\0"
    states = nbt_named(9, "palette", palette) + b"\0"
    coordinates = b"".join(nbt_named(3, axis, struct.pack(">i", 0)) for axis in "XYZ")
    return coordinates + nbt_named(10, "BlockStates", states) + b"\0"


def axiombp_repeated(regions, region=None):
    """A blueprint whose block data lists the same region `regions` times."""
    region = region or axiombp_region()
    body = nbt_tag(10, "") + nbt_tag(9, "BlockRegion") + struct.pack(">bi", 10, regions)
    block_data = gzip.compress(body + region * regions + b"\0", 6)
    parts = b"".join(struct.pack(">I", len(part)) + part for part in (b"", b"", block_data))
    return struct.pack(">I", 0x0AE5BB36) + parts


def gangban_deltas(count):
    """A V7 stream of `count` stone blocks, each one step along x from the last."""
    return compressed([b"[" + b"[1,0,0,1,0]," * count + b'["minecraft:air","minecraft:stone"]]'], 15)


def brotli_bdx(decoded):
    packed = subprocess.run(["brotli", "-c", "-q", "9"], input=decoded, stdout=subprocess.PIPE, check=True).stdout
    return b"BD@" + packed


BDX_HEAD = b"BDX\0\0" + b"\x01minecraft:chest\0" + b"\x01[]\0"


def bdx_chests(count, name_bytes):
    """`count` chests along z, each with a custom name of `name_bytes` bytes
    in its little-endian NBT."""
    name = b"a" * name_bytes
    entity = b"\x0a\0\0" + b"\x08" + struct.pack("<H", 10) + b"CustomName" + struct.pack("<H", len(name)) + name + b"\0"
    chest = b"\x29" + struct.pack(">HHH", 0, 1, 0) + entity + b"\x12"
    return brotli_bdx(BDX_HEAD + chest * count + b"\x58")


def bdx_far_apart(dx, dz):
    """Two chests, the second dx blocks along x and dz along z from the first."""
    place = b"\x05" + struct.pack(">HH", 0, 1)
    moves = b"\x15" + struct.pack(">i", dx) + b"\x19" + struct.pack(">i", dz)
    return brotli_bdx(BDX_HEAD + place + moves + place + b"\x58")


def ibimport(script, settings):
    """An IBImport file of a script segment and a settings segment, each XOR-ed with its key."""
    out = bytearray(b"IBImport ")
    for key, data in ((0x21, script), (0x42, settings)):
        length = len(data)
        while length >= 0x80:
            out.append(length & 0x7F | 0x80)
            length >>= 7
        out.append(length)
        out.append(key)
        out += bytes(b ^ key for b in data)
    return bytes(out)


def ibimport_settings_at_one_block(count):
    one = b'{"posX":"0","posY":"0","posZ":"0","CommandMessage":"say hi"}'
    return ibimport(b"setblock 0 0 0 command_block", b"[" + b",".join([one] * count) + b"]")


def fills_of_one_box(count, x, y, z):
    return (f"fill 0 0 0 {x - 1} {y - 1} {z - 1} stone\n" * count).encode()


# Distinct positions of the files that pack blocks past a 256 KiB budget of
# 64-byte entries (4,096 of them).
PACKED = 50000


def fuhong_v4_tuples(count, per_tuple=100):
    """FuHong V4: tuples of one stone each placing per_tuple blocks along x."""
    tuples = []
    for start in range(0, count, per_tuple):
        xs = ",".join(str(x) for x in range(start, start + per_tuple))
        zeros = ",".join(["0"] * per_tuple)
        tuples.append(f"[0,0,[{xs}],[{zeros}],[{zeros}]]")
    return ('{"BlocksList":["minecraft:stone"],"FuHongBuild":[{"block":[' + ",".join(tuples) + "]}]}").encode()


def mianyang_v4_row(count):
    """MianYang V4: `count` stone records, each one step along x from the last."""
    head = struct.pack("<8i", 0, 0, 0, count, 1, 1, 1, count) + struct.pack("<H", 15) + b"minecraft:stone"
    record = struct.pack("<3hBBii", 1, 0, 0, 0, 0, 0, 0)
    return gzip.compress(head + record * count, 6)


def fuhong_v5(document):
    return compressed([fuhong_cipher(document, 0).encode()], 15)


def fuhong_v5_chunks(count):
    """FuHong V5: `count` empty chunks after a one-stone block list."""
    return fuhong_v5('{"BlocksList":["minecraft:stone"],"FuHongBuild":[' + ",".join(['{"block":[]}'] * count) + "]}")


def fuhong_v5_block_list(count, length):
    """FuHong V5: a block list of `count` texts of `length` characters each."""
    text = '"minecraft:stone[a=' + "b" * (length - 19) + ']"'
    return fuhong_v5('{"BlocksList":[' + ",".join([text] * count) + '],"FuHongBuild":[]}')


def fuhong_v2_data_values(count, length):
    """FuHong V2: one entry placing a block text of `length` characters at one
    cell under `count` data values."""
    text = "minecraft:" + "b" * (length - 10)
    zeros = ",".join(["0"] * count)
    values = ",".join(str(v) for v in range(count))
    entry = f'{{"n":"{text}","x":[{zeros}],"y":[{zeros}],"z":[{zeros}],"a":[{values}]}}'
    return ('{"FuHongBuild_FinalFormat":[{"block":[' + entry + "]}]}").encode()


def mianyang_v3_chunks(count):
    """MianYang V3: `count` empty chunk objects."""
    chunk = b'{"startX":0,"startZ":0,"blocks":[]}'
    return zlib.compress(b'{"namespaces":["minecraft:stone"],"chunkedBlocks":[' + b",".join([chunk] * count) + b"]}", 6)


def mianyang_v4_names(count, length):
    """MianYang V4: `count` block names of `length` bytes each, then one record."""
    name = b"minecraft:" + b"b" * (length - 10)
    head = struct.pack("<8i", 0, 0, 0, 1, 1, 1, count, 1) + (struct.pack("<H", length) + name) * count
    return gzip.compress(head + struct.pack("<3hBBii", 0, 0, 0, 0, 0, 0, 0), 6)


def covstructure_indices(size_x, count):
    return ('{"size":[%d,1,1],"palette":[{"name":"minecraft:stone"}],"structure":{"block_indices":[%s]}}'
            % (size_x, ",".join(["0"] * count))).encode()


def covstructure_palette(count, keyed):
    """CovStructure: a palette of `count` entries, a list or keyed by name."""
    if keyed:
        entries = "{" + ",".join(f'"b{i}":{{"name":"minecraft:stone"}}' for i in range(count)) + "}"
    else:
        entries = "[" + ",".join(['{"name":"minecraft:stone"}'] * count) + "]"
    return ('{"size":[1,1,1],"palette":' + entries + ',"structure":{"block_indices":[0]}}').encode()


def timebuilder_row(count):
    positions = ",".join(f"[{x},0,0]" for x in range(count))
    return ('{"version":"TimeBuilder","block":[{"name":"minecraft:stone","aux":0,"pos":[' + positions + "]}]}").encode()


def timebuilder_entries(count):
    """TimeBuilder: `count` entries without positions."""
    return ('{"version":"TimeBuilder","block":[' + ",".join(['{"name":"minecraft:stone"}'] * count) + "]}").encode()


def qingxu_row(count, per_chunk=1000):
    """QingXu: `count` stone points along x, `per_chunk` to a chunk text,
    each point a JSON text in it."""
    import json
    compact = {"separators": (",", ":")}
    chunks = {"totalBlocks": (count + per_chunk - 1) // per_chunk}
    for c, start in enumerate(range(0, count, per_chunk)):
        points = {"totalPoints": per_chunk}
        for k, x in enumerate(range(start, min(start + per_chunk, count))):
            points[str(k)] = json.dumps({"Name": "minecraft:stone", "X": x, "Y": 0, "Z": 0}, **compact)
        chunks[str(c)] = json.dumps(points, **compact)
    return json.dumps(chunks, **compact).encode()


def qingxu_keys(count):
    """QingXu: `count` chunk keys, each an empty chunk text."""
    return ('{"totalBlocks":%d,' % count + ",".join(f'"{i}":""' for i in range(count)) + "}").encode()


def construction_chests(sections, per_section, name_bytes):
    """Construction: one-block sections, each listing per_section chests at
    distinct positions, each chest named with name_bytes bytes."""
    name = "a" * name_bytes
    blobs, records = [], []
    magic = b"constrct"
    at = len(magic) + 1
    for i in range(sections):
        chests = [BIG.compound(BIG.int("x", i * per_section + k), BIG.int("y", 0), BIG.int("z", 0),
                               BIG.named(10, "nbt", BIG.compound(BIG.string("id", "Chest"), BIG.string("CustomName", name))))
                  for k in range(per_section)]
        blob = zlib.compress(BIG.named(10, "root", BIG.compound(
            BIG.int("blocks_array_type", 7), BIG.named(7, "blocks", BIG.num("i", 1) + b"\1"), BIG.ints("shape", [1, 1, 1]),
            BIG.named(9, "block_entities", BIG.list_of(10, chests)))), 6)
        records.append(struct.pack("<iii", 0, 0, 0) + bytes([1, 1, 1]) + struct.pack("<ii", at, len(blob)))
        blobs.append(blob)
        at += len(blob)
    return construction_file(magic, blobs, records, at)


def construction_repeated(copies, blobs=1):
    """Construction: a 16^3 stone section written `blobs` times over, its
    records listed `copies` times in the index, all at one place."""
    shape = 16
    blob = zlib.compress(BIG.named(10, "root", BIG.compound(
        BIG.int("blocks_array_type", 7), BIG.named(7, "blocks", BIG.num("i", shape ** 3) + b"\1" * shape ** 3),
        BIG.ints("shape", [shape] * 3))), 6)
    magic = b"constrct"
    first = len(magic) + 1
    records = [struct.pack("<iii", 0, 0, 0) + bytes([shape] * 3) + struct.pack("<ii", first + i * len(blob), len(blob))
               for i in range(blobs)]
    return construction_file(magic, [blob] * blobs, records * copies, first + blobs * len(blob))


def construction_file(magic, blobs, records, metadata_at):
    table = b"".join(records)
    palette = [BIG.compound(BIG.string("namespace", "minecraft"), BIG.string("blockname", name),
                            BIG.named(10, "properties", BIG.compound())) for name in ("air", "stone")]
    metadata = zlib.compress(BIG.named(10, "root", BIG.compound(
        BIG.named(7, "section_index_table", BIG.num("i", len(table)) + table),
        BIG.named(9, "block_palette", BIG.list_of(10, palette)))), 6)
    return b"".join([magic, b"\0", *blobs, metadata, struct.pack(">I", metadata_at), magic])


def packed_blocks():
    """Files of the grid readers whose records pack more blocks, or keep more
    block entities, than a small budget holds, and lists that name cells again."""
    return {
        "packed.fhbuild": fuhong_v4_tuples(PACKED),
        "many_chunks.fhbuild": fuhong_v5_chunks(40000),
        "long_block_list.fhbuild": fuhong_v5_block_list(10, 40000),
        "data_values.fhbuild": fuhong_v2_data_values(2000, 200),
        "packed.buildingx": mianyang_v4_row(PACKED),
        "many_chunks.building": mianyang_v3_chunks(20000),
        "long_names.buildingx": mianyang_v4_names(10, 40000),
        "packed.covstructure": covstructure_indices(PACKED, PACKED),
        "long_list.covstructure": covstructure_indices(2, 10000),
        "long_palette.covstructure": covstructure_palette(PACKED, False),
        "keyed_palette.covstructure": covstructure_palette(PACKED, True),
        "packed.timebuilder.json": timebuilder_row(PACKED),
        "many_entries.timebuilder.json": timebuilder_entries(PACKED),
        "packed.qingxu.json": qingxu_row(PACKED),
        "many_keys.qingxu.json": qingxu_keys(10000),
        "many_chests.construction": construction_chests(8, 50, 1024),
        "repeated_section.construction": construction_repeated(2000),
        "copied_sections.construction": construction_repeated(1, 20),
    }


def repeated_records():
    """The round-two files, each a small fraction of the reported size: what
    they test is that repeats cost what they leave, not their number."""
    return {
        "repeated_regions.bp": axiombp_repeated(201),
        "dense_deltas.reb": gangban_deltas(100000),
        "many_chests.bdx": bdx_chests(3000, 2048),
        "settings_at_one_block.ibimport": ibimport_settings_at_one_block(20000),
        "wide_fills.mcfunction": fills_of_one_box(200, 512, 256, 512),
        "cube_fills.mcfunction": fills_of_one_box(20000, 64, 64, 64),
        "cube_fills.ibimport": ibimport(fills_of_one_box(20000, 64, 64, 64), b"[]"),
        "far_x.bdx": bdx_far_apart(1 << 30, 0),
        "far_xz.bdx": bdx_far_apart(1 << 24, 1 << 24),
        "repeated_cell.json": b"[" + b",".join([b'{"name":"minecraft:stone","x":0,"y":0,"z":0}'] * 10000) + b"]",
        # Columns past what 2 MiB lists, over a grid of 17 billion.
        "strips.litematic": litematic_strips(16 * 16400, 1 << 24),
        # More regions than 256 KiB holds; as many as 1 GiB holds, one column.
        "many_regions.litematic": litematic_stacked_cells(3000),
        "stacked_regions.litematic": litematic_stacked_cells(200000),
    }


# Empty compounds of the hostile lists: a few hundred kilobytes of file, tens
# of megabytes of tag tree. The same files with a short list read.
EMPTY_COMPOUNDS = 200_000
SHORT_LIST = 10
# In a block-entity text: within the readers' bound on one JSON element
# (twice the budget), some 3 MB of tag tree. Numbers: 128 KB of JSON document
# (the array's storage doubled past 6,000 slots) under the budget, 240 KB of
# tree (a double each) over it.
TEXT_COMPOUNDS = 40_000
TEXT_NUMBERS = 6_000
# Items or members of the block entities built from a block's JSON: within
# what a JSON element of the FuHong and KBDX readers may weigh at a 256 KiB
# budget, while their tag tree takes several times that; GangBan, whose
# element bound is the budget itself, refuses the entry as it is built.
JSON_ENTITY_PARTS = 1_500
# Counted at one slot a number, as arrays once were, these fit a 256 KiB
# budget; as their storage is allocated (doubling), they do not: KBDX
# metadata of 12,000 numbers (a 16,384-slot array), a MianYang block-entity
# text of 4,500 (8,192 slots) beside its tree of doubles.
METADATA_NUMBERS = 12_000
ENTITY_TEXT_NUMBERS = 4_500
# Brackets nested far past what a JSON file may hold, a few kilobytes compressed.
DEEP_NESTING = 1_000_000


class Nbt:
    """Named tags and payloads written field by field in one byte order."""

    def __init__(self, order):
        self.order = order

    def num(self, fmt, value):
        return struct.pack(self.order + fmt, value)

    def text(self, value):
        encoded = value.encode()
        return self.num("H", len(encoded)) + encoded

    def named(self, kind, name, payload):
        return bytes([kind]) + self.text(name) + payload

    def compound(self, *members):
        return b"".join(members) + b"\0"

    def int(self, name, value):
        return self.named(3, name, self.num("i", value))

    def string(self, name, value):
        return self.named(8, name, self.text(value))

    def list_of(self, kind, payloads):
        return bytes([kind]) + self.num("i", len(payloads)) + b"".join(payloads)

    def ints(self, name, values):
        return self.named(9, name, self.list_of(3, [self.num("i", v) for v in values]))

    def empty_compounds(self, name, count):
        return self.named(9, name, bytes([10]) + self.num("i", count) + bytes(count))


BIG = Nbt(">")
LITTLE = Nbt("<")


def chest_items(nbt, count):
    """A chest's block-entity members whose Items list holds `count` empty compounds."""
    return nbt.string("id", "minecraft:chest"), nbt.empty_compounds("Items", count)


def schem_v3(count):
    """Sponge v3: a one-block chest whose block entity holds the list."""
    entity = BIG.compound(BIG.named(11, "Pos", BIG.num("i", 3) + BIG.num("i", 0) * 3),
                          BIG.string("Id", "minecraft:chest"), BIG.named(10, "Data", BIG.compound(*chest_items(BIG, count))))
    blocks = BIG.compound(BIG.named(10, "Palette", BIG.compound(BIG.int("minecraft:chest", 0))),
                          BIG.named(7, "Data", BIG.num("i", 1) + b"\0"),
                          BIG.named(9, "BlockEntities", BIG.list_of(10, [entity])))
    document = BIG.compound(BIG.int("Version", 3), BIG.int("DataVersion", 3465),
                            *[BIG.named(2, axis, BIG.num("h", 1)) for axis in ("Width", "Height", "Length")],
                            BIG.named(10, "Blocks", blocks))
    return gzip.compress(BIG.named(10, "", BIG.compound(BIG.named(10, "Schematic", document))), 1)


def xyz(nbt, name, x, y, z):
    return nbt.named(10, name, nbt.compound(nbt.int("x", x), nbt.int("y", y), nbt.int("z", z)))


def litematic(count):
    """One one-block region whose tile entity holds the list."""
    tile = BIG.compound(BIG.int("x", 0), BIG.int("y", 0), BIG.int("z", 0), *chest_items(BIG, count))
    region = BIG.compound(xyz(BIG, "Position", 0, 0, 0), xyz(BIG, "Size", 1, 1, 1),
                          BIG.named(9, "BlockStatePalette", BIG.list_of(10, [
                              BIG.compound(BIG.string("Name", "minecraft:air")),
                              BIG.compound(BIG.string("Name", "minecraft:chest"))])),
                          BIG.named(12, "BlockStates", BIG.num("i", 1) + BIG.num("q", 1)),
                          BIG.named(9, "TileEntities", BIG.list_of(10, [tile])))
    root = BIG.compound(BIG.int("MinecraftDataVersion", 3465), BIG.int("Version", 6),
                        BIG.named(10, "Regions", BIG.compound(BIG.named(10, "chest", region))))
    return gzip.compress(BIG.named(10, "", root), 1)


def axiombp(count):
    """One stone region; the block data holds the list beside it."""
    region = BIG.compound(BIG.int("X", 0), BIG.int("Y", 0), BIG.int("Z", 0), BIG.named(10, "BlockStates", BIG.compound(
        BIG.named(9, "palette", BIG.list_of(10, [BIG.compound(BIG.string("Name", "minecraft:stone"))])))))
    block_data = BIG.named(10, "", BIG.compound(BIG.named(9, "BlockRegion", BIG.list_of(10, [region])),
                                                BIG.empty_compounds("BlockEntities", count)))
    data = gzip.compress(block_data, 1)
    metadata = bytes([10, 0, 0, 0])
    return b"".join([struct.pack(">I", 0x0AE5BB36), struct.pack(">I", len(metadata)), metadata, struct.pack(">I", 0),
                     struct.pack(">I", len(data)), data])


def construction(count, hostile_metadata):
    """One 16^3 stone section; the list is in the metadata or in a block entity of the section."""
    shape = 16
    section_members = [BIG.int("blocks_array_type", 7),
                       BIG.named(7, "blocks", BIG.num("i", shape ** 3) + b"\1" * shape ** 3),
                       BIG.ints("shape", [shape] * 3)]
    if not hostile_metadata:
        entity = BIG.compound(BIG.int("x", 0), BIG.int("y", 0), BIG.int("z", 0), *chest_items(BIG, count))
        section_members.append(BIG.named(9, "block_entities", BIG.list_of(10, [entity])))
    section = zlib.compress(BIG.named(10, "root", BIG.compound(*section_members)), 1)
    magic = b"constrct"
    at = len(magic) + 1
    record = struct.pack("<iii", 0, 0, 0) + bytes([shape] * 3) + struct.pack("<ii", at, len(section))
    palette = [BIG.compound(BIG.string("namespace", "minecraft"), BIG.string("blockname", name),
                            BIG.named(10, "properties", BIG.compound())) for name in ("air", "stone")]
    metadata_members = [BIG.named(7, "section_index_table", BIG.num("i", len(record)) + record),
                        BIG.named(9, "block_palette", BIG.list_of(10, palette))]
    if hostile_metadata:
        metadata_members.append(BIG.empty_compounds("hostile", count))
    metadata = zlib.compress(BIG.named(10, "root", BIG.compound(*metadata_members)), 1)
    return b"".join([magic, b"\0", section, metadata, struct.pack(">I", at + len(section)), magic])


def mcstructure(count):
    """Uncompressed: one chest whose block_entity_data holds the list."""
    nbt = LITTLE
    default = nbt.compound(
        nbt.named(9, "block_palette", nbt.list_of(10, [nbt.compound(
            nbt.string("name", "minecraft:chest"), nbt.named(10, "states", nbt.compound()), nbt.int("version", 18163713))])),
        nbt.named(10, "block_position_data", nbt.compound(nbt.named(10, "0", nbt.compound(
            nbt.named(10, "block_entity_data", nbt.compound(*chest_items(nbt, count))))))))
    structure = nbt.compound(
        nbt.named(9, "block_indices", nbt.list_of(9, [nbt.list_of(3, [nbt.num("i", 0)]),
                                                      nbt.list_of(3, [nbt.num("i", -1)])])),
        nbt.named(9, "entities", nbt.list_of(10, [])),
        nbt.named(10, "palette", nbt.compound(nbt.named(10, "default", default))))
    return nbt.named(10, "", nbt.compound(nbt.int("format_version", 1), nbt.ints("size", [1, 1, 1]),
                                          nbt.named(10, "structure", structure), nbt.ints("structure_world_origin", [0, 0, 0])))


# Block-entity texts of the community formats: a list of empty compounds, as
# SNBT ("{}," is three bytes of text, some 70 of tag tree) or as JSON.
def snbt_items(count):
    return "{Items:[" + ",".join(["{}"] * count) + "]}"


def json_items(count, element):
    return json.dumps({"Items": [element] * count}, separators=(",", ":"))


def mianyang_v3(text):
    """One chest whose NBT text is `text`."""
    document = {"namespaces": ["minecraft:chest"],
                "chunkedBlocks": [{"startX": 0, "startZ": 0, "blocks": [[0, 0, 0, 0, 0, text]]}]}
    return zlib.compress(json.dumps(document).encode(), 1)


def mianyang_v4(text):
    """The binary layout: a one-block header, then the chest with its NBT text."""
    name = b"minecraft:chest"
    nbt = text.encode()
    head = struct.pack("<8i", 0, 0, 0, 1, 1, 1, 1, 1) + struct.pack("<H", len(name)) + name
    block = struct.pack("<3hBBi", 0, 0, 0, 0, 0, len(nbt)) + nbt + struct.pack("<i", 0)
    return gzip.compress(head + block, 1)


def gangban_v4(text):
    """The chunked layout: a header, the palette and one chunk of a chest carrying "nbt" and the text."""
    header = {"x": 0, "y": 0, "z": 0, "xcha": 1, "ycha": 1, "zcha": 1}
    chunk = {"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0, "nbt", text]]}
    return json.dumps([header, ["minecraft:chest"], chunk]).encode()


def fuhong_v2(text):
    """One chest whose extra carries the text as "e"."""
    block = {"n": "minecraft:chest", "x": [0], "y": [0], "z": [0], "d": [{"e": text}]}
    return json.dumps({"FuHongBuild_FinalFormat": [{"block": [block]}]}).encode()


def bdx_nbt_chest(count):
    """A chest placed with a little-endian NBT payload whose Items list holds `count` empty compounds."""
    entity = b"\x0a\0\0" + b"\x09" + struct.pack("<H", 5) + b"Items" + b"\x0a" + struct.pack("<i", count) + bytes(count)
    return brotli_bdx(BDX_HEAD + b"\x29" + struct.pack(">HHH", 0, 1, 0) + entity + b"\0" + b"\x58")


# Block entities the readers build from a block's JSON: one chest of `count`
# items, or (KBDX) one entity of `count` plain members.
def json_items_list(count, element):
    return "[" + ",".join([json.dumps(element, separators=(",", ":"))] * count) + "]"


def kbdx(entity):
    """One chest record at (0, 0, 0) and metadata naming it with `entity` (JSON text) as its block entity."""
    metadata = '{"minecraft:chest":1,"BlockEntityData":[' + entity + "]}"
    return struct.pack("<I3iII", 1, 0, 0, 0, 1, 0) + metadata.encode()


def kbdx_chest(count):
    return kbdx('{"x":0,"y":0,"z":0,"id":"chest","Items":' + json_items_list(count, {"Name": "a"}) + "}")


def kbdx_members(count):
    members = ",".join(f'"m{i}":{i}' for i in range(count))
    return kbdx('{"x":0,"y":0,"z":0,"id":"thing",' + members + "}")


def gangban_v5_chest(count):
    """Six fields of one chest, its items array, the area and the palette."""
    items = json_items_list(count, {"ns": "a"})
    return ('[0,0,0,0,0,0,' + items + ',{"ep":[0,0,0]},["minecraft:chest"]]').encode()


def gangban_v6_chest(count):
    """One delta entry of a chest with its items, and the palette."""
    return ('[[0,0,0,0,0,' + json_items_list(count, {"ns": "a"}) + '],["minecraft:chest"]]').encode()


def fuhong_v2_chest(count):
    """One chest whose extra carries its items as "d"."""
    items = json_items_list(count, {"name": "a"})
    return ('{"FuHongBuild_FinalFormat":[{"block":[{"n":"minecraft:chest","x":[0],"y":[0],"z":[0],'
            '"d":[{"d":' + items + '}]}]}]}').encode()


def fuhong_v4_chest(count):
    """One tuple placing a chest whose extra is its items array."""
    items = json_items_list(count, {"ns": "a"})
    return ('{"BlocksList":["minecraft:chest"],"FuHongBuild":[{"block":[[0,0,[0],[0],[0],[' + items +
            ']]]}]}').encode()


def kbdx_metadata_numbers(count):
    """One chest record, its palette and block entity, and a metadata member holding `count` numbers."""
    metadata = ('{"minecraft:chest":1,"BlockEntityData":[{"x":0,"y":0,"z":0,"id":"chest"}],"Z":[' +
                ",".join(["0"] * count) + "]}")
    return struct.pack("<I3iII", 1, 0, 0, 0, 1, 0) + metadata.encode()


def counted_arrays():
    files = {}
    for prefix, metadata_count, entity_count in (("", METADATA_NUMBERS, ENTITY_TEXT_NUMBERS),
                                                 ("short_", SHORT_LIST, SHORT_LIST)):
        entity = json.dumps({"id": "Chest", "Z": [0] * entity_count}, separators=(",", ":"))
        files[prefix + "metadata_numbers.kbdx"] = kbdx_metadata_numbers(metadata_count)
        files[prefix + "entity_numbers.building"] = mianyang_v3(entity)
    return files


def deep_nesting():
    """A chest's items, and a MianYang block's sixth field, nested DEEP_NESTING arrays deep."""
    deep = "[" * DEEP_NESTING + "]" * DEEP_NESTING
    chunk = '{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0,"",' + deep + "]]}"
    return {
        "deep_items_v7.reb": compressed([gangban_v6_chest(0).replace(b"[]", deep.encode(), 1)], 15),
        "deep_block.building": compressed(
            [('{"namespaces":["minecraft:chest"],"chunkedBlocks":[' + chunk + "]}").encode()], 15),
    }


def json_block_entities(count):
    return {
        "chest_items.kbdx": kbdx_chest(count),
        "entity_members.kbdx": kbdx_members(count),
        "chest_items_v5.reb": gangban_v5_chest(count),
        "chest_items_v6.reb": gangban_v6_chest(count),
        "chest_items_v7.reb": compressed([gangban_v6_chest(count)], 15),
        "chest_items_v2.fhbuild": fuhong_v2_chest(count),
        "chest_items_v4.fhbuild": fuhong_v4_chest(count),
        "chest_items_v5.fhbuild": fuhong_v5(fuhong_v4_chest(count).decode()),
    }


def block_entity_texts(count, numbers):
    """The files whose one block entity holds `count` empty compounds (or
    `numbers` numbers), by name."""
    return {
        "snbt_list.building": mianyang_v3(snbt_items(count)),
        "json_list.building": mianyang_v3(json_items(count, {})),
        "snbt_list.buildingx": mianyang_v4(snbt_items(count)),
        "snbt_list.gangban": gangban_v4(snbt_items(count)),
        "json_numbers.gangban": gangban_v4(json_items(numbers, 0)),
        "snbt_list.fhbuild": fuhong_v2(snbt_items(count)),
        "nbt_list.bdx": bdx_nbt_chest(count),
    }


# Block entities of the NBT structure files: made from block states (beds),
# listed again and again at one cell, or listed at many cells with long
# names, each file a small fraction of the size it stands for.
ENTITY_NAME = "n" * 200


def litematic_region(size, names, words, tiles, position=(0, 0, 0)):
    """A region at `position` (the origin by default) of `size` whose palette names `names`."""
    return BIG.compound(xyz(BIG, "Position", *position), xyz(BIG, "Size", *size),
                        BIG.named(9, "BlockStatePalette", BIG.list_of(10, [
                            BIG.compound(BIG.string("Name", name)) for name in names])),
                        BIG.named(12, "BlockStates", BIG.num("i", len(words)) + b"".join(BIG.num("Q", w) for w in words)),
                        BIG.named(9, "TileEntities", BIG.list_of(10, tiles)))


def litematic_of(regions):
    root = BIG.compound(BIG.int("MinecraftDataVersion", 3465), BIG.int("Version", 6),
                        BIG.named(10, "Regions", BIG.compound(*[BIG.named(10, "r%d" % i, region)
                                                                for i, region in enumerate(regions)])))
    return gzip.compress(BIG.named(10, "", root), 1)


def uniform_words(volume):
    """Two bits an entry, every entry 1: the second palette entry everywhere."""
    return [0x5555555555555555] * ((volume * 2 + 63) // 64)


def litematic_strips(length, apart=0):
    """Two strips of stone, `length` blocks along z from the origin and along
    x from z = `apart`: their union box spans both, their columns two rows."""
    names = ["minecraft:air", "minecraft:stone"]
    return litematic_of([litematic_region(size, names, uniform_words(length), [], position)
                         for size, position in (((1, 1, length), (0, 0, 0)), ((length, 1, 1), (0, 0, apart)))])


def litematic_stacked_cells(count):
    """`count` one-stone regions stacked in one column, each its own cell:
    one region's bytes made once, its height put in for each."""
    marker = 0x7F6E5D4C
    names = ["minecraft:air", "minecraft:stone"]
    head, tail = litematic_region((1, 1, 1), names, uniform_words(1), [], (0, marker, 0)).split(BIG.num("i", marker))
    regions = b"".join(BIG.named(10, "r%d" % y, head + BIG.num("i", y) + tail) for y in range(count))
    root = BIG.compound(BIG.int("MinecraftDataVersion", 3465), BIG.int("Version", 6),
                        BIG.named(10, "Regions", regions + b"\0"))
    return gzip.compress(BIG.named(10, "", root), 1)


def named_chest(nbt, *position):
    return (*position, nbt.string("id", "minecraft:chest"), nbt.string("CustomName", ENTITY_NAME))


def litematic_bed_regions(count, size):
    names = ["minecraft:air", "minecraft:red_bed[facing=north,occupied=false,part=head]"]
    volume = size[0] * size[1] * size[2]
    return litematic_of([litematic_region(size, names, uniform_words(volume), [])] * count)


def litematic_tiles_at_one_cell(count):
    tile = BIG.compound(BIG.int("x", 0), BIG.int("y", 0), BIG.int("z", 0), BIG.named(9, "Items", BIG.list_of(10, [])))
    names = ["minecraft:air", "minecraft:chest"]
    return litematic_of([litematic_region((1, 1, 1), names, uniform_words(1), [tile] * count)])


def litematic_named_chests(side):
    tiles = [BIG.compound(*named_chest(BIG, BIG.int("x", x), BIG.int("y", 0), BIG.int("z", z)))
             for x in range(side) for z in range(side)]
    names = ["minecraft:air", "minecraft:chest"]
    return litematic_of([litematic_region((side, 1, side), names, uniform_words(side * side), tiles)])


def varints(values):
    out = bytearray()
    for value in values:
        while value >= 0x80:
            out.append(value & 0x7F | 0x80)
            value >>= 7
        out.append(value)
    return bytes(out)


def schem_v2(size, names, indices, entities):
    """Sponge v2 of `size`, a palette of `names` and its BlockEntities."""
    document = BIG.compound(
        BIG.int("Version", 2), BIG.int("DataVersion", 3465),
        *[BIG.named(2, axis, BIG.num("h", extent)) for axis, extent in zip(("Width", "Height", "Length"), size)],
        BIG.int("PaletteMax", len(names)),
        BIG.named(10, "Palette", BIG.compound(*[BIG.int(name, i) for i, name in enumerate(names)])),
        BIG.named(7, "BlockData", BIG.num("i", len(indices)) + indices),
        BIG.named(9, "BlockEntities", BIG.list_of(10, entities)))
    return gzip.compress(BIG.named(10, "Schematic", document), 1)


def schem_pos(x, y, z):
    return BIG.named(11, "Pos", BIG.num("i", 3) + BIG.num("i", x) + BIG.num("i", y) + BIG.num("i", z))


def schem_beds(size):
    volume = size[0] * size[1] * size[2]
    return schem_v2(size, ["minecraft:air", "minecraft:red_bed[facing=north,occupied=false,part=head]"],
                    varints([1] * volume), [])


def schem_chests(size):
    """Single chests in every cell: the reader makes their entities from the blocks."""
    volume = size[0] * size[1] * size[2]
    return schem_v2(size, ["minecraft:air", "minecraft:chest[facing=north,type=single,waterlogged=false]"],
                    varints([1] * volume), [])


def schem_item_chests(size, items):
    """Chests in every cell, each holding `items` named swords in its BlockEntities."""
    volume = size[0] * size[1] * size[2]
    display = BIG.named(10, "tag", BIG.compound(BIG.named(10, "display", BIG.compound(
        BIG.string("Name", '{"text":"Sword"}')))))
    stack = [BIG.compound(BIG.named(1, "Slot", bytes([slot])), BIG.string("id", "minecraft:diamond_sword"),
                          BIG.named(1, "Count", b"\1"), display) for slot in range(items)]
    chests = [BIG.compound(schem_pos(x, y, z), BIG.string("Id", "minecraft:chest"),
                           BIG.named(9, "Items", BIG.list_of(10, stack)))
              for y in range(size[1]) for z in range(size[2]) for x in range(size[0])]
    return schem_v2(size, ["minecraft:air", "minecraft:chest[facing=north,type=single,waterlogged=false]"],
                    varints([1] * volume), chests)


def schem_chests_at_one_cell(count):
    chest = BIG.compound(schem_pos(0, 0, 0), BIG.string("Id", "minecraft:chest"))
    return schem_v2((1, 1, 1), ["minecraft:air", "minecraft:chest"], varints([1]), [chest] * count)


def schem_named_chests(side):
    chests = [BIG.compound(schem_pos(x, 0, z), BIG.string("Id", "minecraft:chest"), BIG.string("CustomName", ENTITY_NAME))
              for z in range(side) for x in range(side)]
    return schem_v2((side, 1, side), ["minecraft:air", "minecraft:chest"], varints([1] * side * side), chests)


def mcstructure_named_chests(side):
    nbt = LITTLE
    entities = [nbt.named(10, str(i), nbt.compound(nbt.named(10, "block_entity_data", nbt.compound(
        *named_chest(nbt, nbt.int("x", 0)))))) for i in range(side * side)]
    default = nbt.compound(
        nbt.named(9, "block_palette", nbt.list_of(10, [nbt.compound(
            nbt.string("name", "minecraft:chest"), nbt.named(10, "states", nbt.compound()), nbt.int("version", 18163713))])),
        nbt.named(10, "block_position_data", nbt.compound(*entities)))
    structure = nbt.compound(
        nbt.named(9, "block_indices", nbt.list_of(9, [nbt.list_of(3, [nbt.num("i", 0)] * side * side),
                                                      nbt.list_of(3, [nbt.num("i", -1)] * side * side)])),
        nbt.named(9, "entities", nbt.list_of(10, [])),
        nbt.named(10, "palette", nbt.compound(nbt.named(10, "default", default))))
    return nbt.named(10, "", nbt.compound(nbt.int("format_version", 1), nbt.ints("size", [side, 1, side]),
                                          nbt.named(10, "structure", structure), nbt.ints("structure_world_origin", [0, 0, 0])))


def marked_chest(nbt, marker, *position):
    return (*position, nbt.string("id", "minecraft:chest"), nbt.string("CustomName", marker))


def duplicate_entities():
    """One cell listed again with a later block entity in each NBT structure
    family: the later one, named by the last marker, is the one kept."""
    chest = ["minecraft:air", "minecraft:chest"]
    schem = schem_v2((1, 1, 1), chest, varints([1]), [
        BIG.compound(schem_pos(0, 0, 0), *marked_chest(BIG, marker)[1:]) for marker in ("alpha", "bravo", "charlie")])
    regions = [litematic_region((1, 1, 1), chest, uniform_words(1), [
        BIG.compound(*marked_chest(BIG, marker, BIG.int("x", 0), BIG.int("y", 0), BIG.int("z", 0)))])
        for marker in ("alpha", "bravo")]
    beds = [litematic_region((1, 1, 1), ["minecraft:air", "minecraft:%s_bed[facing=north,occupied=false,part=head]" % colour],
                             uniform_words(1), []) for colour in ("red", "blue")]
    nbt = LITTLE
    keyed = [nbt.named(10, key, nbt.compound(nbt.named(10, "block_entity_data", nbt.compound(*marked_chest(nbt, marker)))))
             for key, marker in (("0", "alpha"), ("00", "bravo"))]
    default = nbt.compound(
        nbt.named(9, "block_palette", nbt.list_of(10, [nbt.compound(
            nbt.string("name", "minecraft:chest"), nbt.named(10, "states", nbt.compound()), nbt.int("version", 18163713))])),
        nbt.named(10, "block_position_data", nbt.compound(*keyed)))
    structure = nbt.compound(
        nbt.named(9, "block_indices", nbt.list_of(9, [nbt.list_of(3, [nbt.num("i", 0)]), nbt.list_of(3, [nbt.num("i", -1)])])),
        nbt.named(10, "palette", nbt.compound(nbt.named(10, "default", default))))
    mcstructure = nbt.named(10, "", nbt.compound(nbt.ints("size", [1, 1, 1]), nbt.named(10, "structure", structure)))
    return {
        "duplicates.schem": schem,
        "duplicates.litematic": litematic_of(regions),
        "duplicate_beds.litematic": litematic_of(beds),
        "duplicates.mcstructure": mcstructure,
    }


def file_block_entities():
    return {
        **duplicate_entities(),
        "bed_regions.litematic": litematic_bed_regions(4, (32, 16, 32)),
        "tiles_at_one_cell.litematic": litematic_tiles_at_one_cell(20000),
        "named_chests.litematic": litematic_named_chests(64),
        "beds.schem": schem_beds((32, 16, 32)),
        "many_beds.schem": schem_beds((64, 64, 64)),
        "chests.schem": schem_chests((32, 16, 32)),
        "wide_chests.schem": schem_chests((64, 8, 64)),
        "item_chests.schem": schem_item_chests((16, 2, 16), 27),
        "item_column.schem": schem_item_chests((16, 16, 16), 27),
        "chests_at_one_cell.schem": schem_chests_at_one_cell(20000),
        "named_chests.schem": schem_named_chests(64),
        "named_chests.mcstructure": mcstructure_named_chests(32),
    }


# The Python that has plyvel, as the world tests run it.
SYSTEM_PYTHON = "/usr/bin/python3"


def two_record_world(out):
    """Two chunks of stone whose block-entity records each hold one chest
    listed 3,500 times (140 KB), built by the world tests' plyvel script:
    either record fits a budget of 256 KiB, both at once do not. Nothing is
    written where plyvel is missing."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_adapter", "entity_record_world.py")
    layout = {"name": "two records", "archive": True,
              "subchunks": [[cx, -4, 0, "minecraft:stone"] for cx in (0, 1)],
              "records": [{"chunk": [cx, 0], "entities": [[16 * cx, -64, 0, "Chest", 0]], "repeat": 3500}
                          for cx in (0, 1)]}
    subprocess.run([SYSTEM_PYTHON, script, json.dumps(layout), os.path.join(out, "two_records.mcworld")],
                   stderr=subprocess.DEVNULL, check=False)


def main():
    out = sys.argv[1]
    files = {
        "long_string.reb": compressed(with_run(b'[[0,0,0,0,0,"', b"a", b'"],["minecraft:stone"]]'), 15),
        "long_number.reb": compressed(with_run(b"[[0,0,0,0,1", b"0", b'],["minecraft:stone"]]'), 15),
        "long_string.building": compressed(
            with_run(b'{"namespaces":["minecraft:', b"b", b'"],"chunkedBlocks":[]}'), 15),
        "long_string.fhbuild": compressed(
            fuhong_pieces('{"BlocksList":["minecraft:', "c", '"],"FuHongBuild":[]}'), 15),
        "bomb.schematic": compressed(schematic_pieces(), 31),
        # One past the most tile entities a list may hold, each an empty compound.
        "tile_entities.schematic": schematic_tile_entities((1 << 24) + 1),
        # 300,000 copies of a region of 4,096 stones: more placements than the cap allows.
        "uniform_regions.bp": axiombp_repeated(300000, axiombp_uniform_region()),
        # 22,000 copies of a region of 4,096 chests: each chest weighs six placements.
        "chest_regions.bp": axiombp_repeated(22000, axiombp_uniform_region("minecraft:chest")),
        **repeated_records(),
        **packed_blocks(),
        **counted_arrays(),
        **deep_nesting(),
        **file_block_entities(),
    }
    for prefix, count, text_count, numbers, json_count in (
            ("", EMPTY_COMPOUNDS, TEXT_COMPOUNDS, TEXT_NUMBERS, JSON_ENTITY_PARTS),
            ("short_", SHORT_LIST, SHORT_LIST, SHORT_LIST, SHORT_LIST)):
        files[prefix + "entity_list.schem"] = schem_v3(count)
        files[prefix + "tile_entity_list.litematic"] = litematic(count)
        files[prefix + "block_data_list.bp"] = axiombp(count)
        files[prefix + "metadata_list.construction"] = construction(count, True)
        files[prefix + "block_entity_list.construction"] = construction(count, False)
        files[prefix + "block_entity_list.mcstructure"] = mcstructure(count)
        for name, data in block_entity_texts(text_count, numbers).items():
            files[prefix + name] = data
        for name, data in json_block_entities(json_count).items():
            files[prefix + name] = data
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    two_record_world(out)


if __name__ == "__main__":
    main()

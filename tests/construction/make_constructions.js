// Writes the Construction files of the tests byte by byte from the format's
// description: "constrct", version byte, section ranges, the metadata range,
// the metadata pointer and "constrct" again, with 23-byte little-endian index
// records. Section and metadata NBT are written by prismarine-nbt and left
// raw or compressed by Node's zlib. expected.json tells per file the message
// of a refused file, or the size, non-air count and placed blocks (runtime
// ids of the test registry, see IDS; structure coordinates) of a read one.
//
// Usage: node make_constructions.js <output folder>
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const nbt = require('prismarine-nbt');

// The runtime ids of the test's registry (construction_test_support.cpp).
const IDS = { air: 0, stone: 1, glass: 2, unknown: 3, stairsNorth: 4, stairsEast: 5, level5: 6, block: (n) => 10 + n };

const str = (value) => ({ type: 'string', value });
const int = (value) => ({ type: 'int', value });
const byte = (value) => ({ type: 'byte', value });
const short = (value) => ({ type: 'short', value });
const long = (big) => ({ type: 'long', value: [Number(BigInt.asIntN(32, big >> 32n)), Number(BigInt.asIntN(32, big & 0xffffffffn))] });
const compound = (value) => ({ type: 'compound', value });
const list = (type, value) => ({ type: 'list', value: { type, value } });
const signedBytes = (values) => values.map((v) => (v > 127 ? v - 256 : v));
const byteArray = (values) => ({ type: 'byteArray', value: signedBytes(values) });
const intArray = (values) => ({ type: 'intArray', value: values });
const longArray = (bigs) => ({ type: 'longArray', value: bigs.map((b) => long(BigInt(b)).value) });

const writeNbt = (value) => nbt.writeUncompressed({ type: 'compound', name: 'root', value }, 'big');
const compress = { raw: (b) => b, zlib: (b) => zlib.deflateSync(b), gzip: (b) => zlib.gzipSync(b) };

const MAGIC = Buffer.from('constrct', 'ascii');

function i32le(v) {
  const b = Buffer.alloc(4);
  b.writeInt32LE(v);
  return b;
}
function u32be(v) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(v >>> 0);
  return b;
}

function indexRecord(s) {
  return Buffer.concat([i32le(s.x), i32le(s.y), i32le(s.z), Buffer.from([s.shape[0], s.shape[1], s.shape[2]]),
    i32le(s.offset), i32le(s.length)]);
}

function paletteEntry(name, properties) {
  const [space, base] = name.split(':');
  const value = { namespace: str(space), blockname: str(base), properties: compound(properties || {}) };
  return value;
}

// Sections: {x, y, z, shape, nbt (compound value) | bytes, compression, offset/length overrides}.
// The metadata gets the index, the palette and what `extra` adds or replaces.
function construction(sections, palette, { extra = {}, metaCompression = 'raw', version = 0, pointer, metaBytes, tail } = {}) {
  const parts = [MAGIC, Buffer.from([version])];
  let at = 9;
  const records = [];
  for (const s of sections) {
    const bytes = s.bytes || compress[s.compression || 'raw'](writeNbt(s.nbt));
    parts.push(bytes);
    records.push({ ...s, offset: s.offset === undefined ? at : s.offset, length: s.length === undefined ? bytes.length : s.length });
    at += bytes.length;
  }
  const index = Buffer.concat(records.map(indexRecord));
  const metadata = metaBytes || compress[metaCompression](writeNbt({
    section_index_table: byteArray([...index]),
    block_palette: list('compound', palette),
    ...extra,
  }));
  parts.push(metadata, u32be(pointer === undefined ? at : pointer), tail || MAGIC);
  return Buffer.concat(parts);
}

// A section compound holding indices in the given array type.
function sectionNbt(shape, indices, { type = 'byte', arrayType, shapeKey = 'shape', blockEntities, shapeTag = int } = {}) {
  const arrays = { byte: [7, byteArray], int: [11, intArray], long: [12, longArray] };
  const [code, make] = arrays[type];
  const value = { blocks_array_type: int(arrayType === undefined ? code : arrayType), blocks: make(indices) };
  if (shapeKey) value[shapeKey] = list(shapeTag(0).type, shape.map((v) => shapeTag(v).value));
  if (blockEntities) value.block_entities = blockEntities;
  return value;
}

const volume = (shape) => shape[0] * shape[1] * shape[2];
const filled = (shape, v) => new Array(volume(shape)).fill(v);

// Blocks as the reader places them: sections in order, later ones over
// earlier ones, air never written, only inside the bounds.
function outcome(sections, paletteIds, min, size) {
  const blocks = new Map();
  let nonAir = 0;
  const idOf = (v) => (v >= 0 && v < paletteIds.length ? paletteIds[v] : IDS.unknown);
  for (const s of sections) {
    if (s.skip) continue;
    const [sx, sy, sz] = s.shape;
    for (let x = 0; x < sx; ++x) for (let y = 0; y < sy; ++y) for (let z = 0; z < sz; ++z) {
      const id = idOf(s.values[(x * sy + y) * sz + z]);
      if (id === IDS.air) continue;
      ++nonAir;
      const local = [s.x + x - min[0], s.y + y - min[1], s.z + z - min[2]];
      if (local.some((c, a) => c < 0 || c >= size[a])) continue;
      blocks.set(local.join(), [...local, id]);
    }
  }
  const list = [...blocks.values()].sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2]);
  return { size, nonAir, blocks: list };
}

const files = {};
const expected = {};
const failed = (m) => ({ error: 'parse Construction failed: ' + m });
const STONE_PALETTE = [paletteEntry('minecraft:air'), paletteEntry('minecraft:stone'), paletteEntry('minecraft:glass')];
const STONE_IDS = [IDS.air, IDS.stone, IDS.glass];
const S16 = [16, 16, 16];
const stoneSection = (x, y, z, extra = {}) => ({ x, y, z, shape: S16, nbt: sectionNbt(S16, filled(S16, 1)), ...extra });

function refused() {
  files.twenty_bytes = Buffer.concat([MAGIC, Buffer.alloc(4), MAGIC]);
  expected.twenty_bytes = failed('file is truncated at offset 20');
  files.version_one = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { version: 1 });
  expected.version_one = failed('unsupported format version 1 at offset 8');
  const good = construction([stoneSection(0, 0, 0)], STONE_PALETTE);
  files.header_magic = Buffer.concat([Buffer.from('constrcx'), good.subarray(8)]);
  expected.header_magic = failed('invalid header magic at offset 0');
  files.footer_magic = Buffer.concat([good.subarray(0, good.length - 1), Buffer.from('x')]);
  expected.footer_magic = failed('invalid footer magic at offset ' + (good.length - 8));
  files.pointer_8 = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { pointer: 8 });
  expected.pointer_8 = failed('invalid metadata pointer 8 at file offset ' + (files.pointer_8.length - 12));
  files.pointer_at_footer = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { pointer: good.length - 12 });
  expected.pointer_at_footer = failed('invalid metadata pointer ' + (good.length - 12) + ' at file offset ' + (good.length - 12));

  files.no_index = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { extra: { section_index_table: intArray([1]) } });
  expected.no_index = failed('Construction metadata section_index_table is missing or invalid');
  files.empty_palette = construction([stoneSection(0, 0, 0)], [], { extra: { block_palette: list('end', []) } });
  expected.empty_palette = failed('Construction metadata block_palette is missing or empty');
  files.index_24 = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { extra: { section_index_table: byteArray(new Array(24).fill(0)) } });
  expected.index_24 = failed('Construction section index length is invalid: 24');
  files.empty_index = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { extra: { section_index_table: byteArray([]) } });
  expected.empty_index = failed('Construction section index length is invalid: 0');
  files.palette_strings = construction([stoneSection(0, 0, 0)], [], { extra: { block_palette: list('string', ['minecraft:stone']) } });
  expected.palette_strings = failed('Construction palette entry is not a compound');
  const noName = paletteEntry('minecraft:stone');
  noName.blockname = int(1);
  files.palette_no_name = construction([stoneSection(0, 0, 0)], [paletteEntry('minecraft:air'), noName]);
  expected.palette_no_name = failed('Construction palette entry is missing namespace/blockname');

  files.no_shapes = construction([{ ...stoneSection(0, 0, 0), shape: [16, 0, 16] }], STONE_PALETTE);
  expected.no_shapes = failed('Construction bounds are invalid');
  files.section_end_overflow = construction([stoneSection(2147483640, 0, 0)], STONE_PALETTE);
  expected.section_end_overflow = failed('Construction section bounds overflow int32');
  files.box_too_wide = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { extra: { selection_boxes: intArray([-2147483648, 0, 0, 2147483647, 1, 1]) } });
  expected.box_too_wide = failed('Construction size exceeds int32 range');
  files.box_volume = construction([stoneSection(0, 0, 0)], STONE_PALETTE, { extra: { selection_boxes: intArray([0, 0, 0, 2147483647, 2147483647, 2147483647]) } });
  expected.box_volume = failed('Construction size volume overflow');

  files.range_past_end = construction([stoneSection(0, 0, 0, { offset: 100000 })], STONE_PALETTE);
  expected.range_past_end = failed('Construction section #0 has invalid range at file offset 100000');
  files.range_negative = construction([stoneSection(0, 0, 0, { offset: -5 })], STONE_PALETTE);
  expected.range_negative = failed('Construction section #0 has invalid range at file offset -5');
  files.type_mismatch = construction([{ x: 0, y: 0, z: 0, shape: S16, nbt: sectionNbt(S16, filled(S16, 1), { type: 'long', arrayType: 11 }) }], STONE_PALETTE);
  expected.type_mismatch = failed('Construction blocks type does not match blocks_array_type 11');
  files.count_mismatch = construction([{ x: 0, y: 0, z: 0, shape: S16, nbt: sectionNbt(S16, filled([10, 10, 1], 1)) }], STONE_PALETTE);
  expected.count_mismatch = failed('Construction section #0 block count mismatch');
  files.blocks_truncated = construction([{ x: 0, y: 0, z: 0, shape: S16, nbt: sectionNbt(S16, filled([10, 10, 1], 1), { shapeKey: null }) }], STONE_PALETTE);
  expected.blocks_truncated = failed('Construction section #0 blocks are truncated at index 100');

  // A gzip range cut inside the NBT, and one cut inside its trailer after the NBT.
  const gz = zlib.gzipSync(writeNbt(sectionNbt(S16, filled(S16, 1))));
  const inside = gz.subarray(0, 20);
  files.gzip_cut_inside = construction([stoneSection(0, 0, 0, { bytes: inside })], STONE_PALETTE);
  expected.gzip_cut_inside = failed('Construction section #0 NBT parse failed: Construction section #0 compressed payload is truncated at offset 20');
  const after = gz.subarray(0, gz.length - 3);
  files.gzip_cut_after = construction([stoneSection(0, 0, 0, { bytes: after })], STONE_PALETTE);
  expected.gzip_cut_after = failed('Construction section #0 compressed payload is truncated at offset ' + after.length);
  const corrupt = Buffer.from(zlib.deflateSync(writeNbt(sectionNbt(S16, filled(S16, 1)))));
  corrupt[2] = 0xff;
  corrupt[3] = 0xff;
  files.zlib_corrupt = construction([stoneSection(0, 0, 0, { bytes: corrupt })], STONE_PALETTE);
  expected.zlib_corrupt = { errorPrefix: 'parse Construction failed: Construction section #0 NBT parse failed: Construction section #0 inflate failed at compressed offset ' };
  const meta = zlib.gzipSync(writeNbt({ block_palette: list('compound', STONE_PALETTE) }));
  files.metadata_cut = construction([], STONE_PALETTE, { metaBytes: meta.subarray(0, meta.length - 12) });
  expected.metadata_cut = failed('Construction metadata NBT parse failed: Construction metadata compressed payload is truncated at offset ' + (meta.length - 12));
  files.metadata_not_compound = construction([], STONE_PALETTE, { metaBytes: Buffer.from([8, 0, 0, 0, 1, 0x41]) });
  expected.metadata_not_compound = failed('Construction metadata NBT parse failed: Tag is not a compound');
}

function read() {
  // The selection box clips a section half outside it; its blocks outside count but are never placed.
  const clipped = { x: -8, y: 0, z: -8, shape: S16, values: filled(S16, 1) };
  files.selection_clip = construction([{ ...clipped, nbt: sectionNbt(S16, clipped.values) }], STONE_PALETTE,
    { extra: { selection_boxes: intArray([0, 0, 0, 16, 16, 16, 3, 3]) } });
  expected.selection_clip = outcome([clipped], STONE_IDS, [0, 0, 0], S16);

  // Without selection boxes the sections give the bounds; an index of 46 bytes holds two entries.
  const low = { x: 5, y: -64, z: 5, shape: S16, values: Array.from({ length: 4096 }, (_, k) => k % 3) };
  // Entries without a range or with a zero shape byte are passed over, whatever their offset.
  const noRange = { x: 5, y: -64, z: 5, shape: [2, 2, 2], skip: true, length: 0, offset: 999999, bytes: Buffer.alloc(0) };
  const flat = { x: 900, y: 900, z: 900, shape: [4, 0, 4], skip: true, length: 50, offset: 123456, bytes: Buffer.alloc(0) };
  files.no_selection = construction([{ ...low, nbt: sectionNbt(S16, low.values, { type: 'int' }), compression: 'zlib' }, noRange, flat], STONE_PALETTE,
    { extra: { selection_boxes: intArray([0, 0, 0, 0, 5, 5]) } });
  expected.no_selection = outcome([low], STONE_IDS, [5, -64, 5], S16);

  // Unsigned byte indices, indices past the palette, longs by their low 32 bits.
  const palette = [paletteEntry('minecraft:air')];
  const ids = [IDS.air];
  for (let n = 1; n < 202; ++n) {
    palette.push(paletteEntry(n === 200 ? 'minecraft:glass' : n === 201 ? 'minecraft:stone' : 'test:nothing_' + n));
    ids.push(n === 200 ? IDS.glass : n === 201 ? IDS.stone : IDS.unknown);
  }
  const shape = [2, 3, 4];
  const bytes = { x: 0, y: 0, z: 0, shape, values: [200, 201, 250, 0, 255, 200, 0, 0, 1, 2, 200, 200, 201, 201, 0, 0, 0, 0, 0, 0, 0, 0, 200, 201] };
  const longs = [200n, (1n << 32n) + 201n, 0xffffffffn, (5n << 32n), 201n, 200n, 0n, 0n, 0n, 0n, 0n, 0n, 200n, 200n, 201n, 201n, (7n << 40n) + 200n, 0n, 0n, 0n, 0n, 0n, 0n, 200n];
  const longValues = longs.map((b) => Number(BigInt.asIntN(32, b & 0xffffffffn)));
  const longSection = { x: 0, y: 3, z: 0, shape, values: longValues };
  files.index_types = construction([
    { ...bytes, nbt: sectionNbt(shape, bytes.values, { shapeKey: 'size', shapeTag: short }), compression: 'gzip' },
    { ...longSection, nbt: sectionNbt(shape, longs, { type: 'long', shapeTag: (v) => long(BigInt(v)) }) },
  ], palette, { metaCompression: 'zlib' });
  expected.index_types = outcome([bytes, longSection], ids, [0, 0, 0], [2, 6, 4]);

  // Properties: every integer width an int state, "__version__" left out, unknown states by name.
  const states = [
    paletteEntry('minecraft:air'),
    paletteEntry('minecraft:oak_stairs', { facing: str('north'), __version__: int(1) }),
    paletteEntry('minecraft:oak_stairs', { facing: str('south') }),
    paletteEntry('test:level', { level: byte(5) }),
    paletteEntry('test:level', { level: long((1n << 32n) + 5n), ignored: { type: 'float', value: 1.5 } }),
    paletteEntry('test:level', { level: short(6) }),
    paletteEntry('test:nowhere'),
  ];
  // level 6 is no registered state: the name's default answers.
  const stateIds = [IDS.air, IDS.stairsNorth, IDS.stairsEast, IDS.level5, IDS.level5, IDS.level5, IDS.unknown];
  const stateShape = [7, 1, 1];
  const stateSection = { x: 0, y: 0, z: 0, shape: stateShape, values: [0, 1, 2, 3, 4, 5, 6] };
  files.palette_states = construction([{ ...stateSection, nbt: sectionNbt(stateShape, stateSection.values) }], states, { metaCompression: 'gzip' });
  expected.palette_states = outcome([stateSection], stateIds, [0, 0, 0], stateShape);

  // Bytes after the root compound inside a raw range are read and ignored.
  const trailing = { x: 0, y: 0, z: 0, shape: S16, values: filled(S16, 2) };
  files.trailing_bytes = construction([{ ...trailing, bytes: Buffer.concat([writeNbt(sectionNbt(S16, trailing.values)), Buffer.from('tail bytes')]) }], STONE_PALETTE);
  expected.trailing_bytes = outcome([trailing], STONE_IDS, [0, 0, 0], S16);

  // A section without "blocks" places nothing but still reads.
  const empty = { x: 0, y: 0, z: 0, shape: S16, nbt: { blocks_array_type: int(7) } };
  files.no_blocks = construction([empty], STONE_PALETTE);
  expected.no_blocks = outcome([], STONE_IDS, [0, 0, 0], S16);
}

// Sections of varied shapes at odd places, crossing chunk borders, some
// overlapping, cut by two selection boxes, in every array type and compression.
function crossing() {
  let seed = 20261215;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const palette = [paletteEntry('minecraft:air'), paletteEntry('minecraft:stone'), paletteEntry('minecraft:glass')];
  const ids = [IDS.air, IDS.stone, IDS.glass];
  for (let n = 0; n < 6; ++n) {
    palette.push(paletteEntry('minecraft:block_' + n));
    ids.push(IDS.block(n));
  }
  const types = ['byte', 'int', 'long'];
  const compressions = ['raw', 'zlib', 'gzip'];
  const sections = [];
  for (let i = 0; i < 14; ++i) {
    const shape = [1 + random(20), 1 + random(12), 1 + random(20)];
    const values = Array.from({ length: volume(shape) }, () => (random(4) === 0 ? 0 : random(palette.length + 2)));
    const type = types[i % 3];
    const stored = type === 'long' ? values.map((v) => BigInt(v) + (BigInt(random(5)) << 32n)) : values;
    sections.push({ x: random(60) - 23, y: random(20) - 4, z: random(60) - 31, shape, values,
      nbt: sectionNbt(shape, stored, { type }), compression: compressions[Math.floor(i / 3) % 3] });
  }
  const boxes = [-20, -2, -25, 10, 14, 20, 5, 0, -30, 33, 9, 0];
  files.crossing = construction(sections, palette, { extra: { selection_boxes: intArray(boxes) } });
  expected.crossing = outcome(sections, ids, [-20, -2, -30], [53, 16, 50]);
}

// Block entities: ids from the names, normalised numbers, skipped elements.
function entities() {
  // File coordinates; the structure starts at (7, 19, 28).
  const elements = [
    { x: int(13), y: int(21), z: int(32), namespace: str('minecraft'), base_name: str('chest') },
    { x: short(14), y: int(21), z: long((1n << 32n) + 32n), namespace: str('minecraft'), base_name: str('chest'),
      nbt: compound({ id: str('Own'), count: short(5), ratio: { type: 'float', value: 0.5 }, big: long((3n << 32n) + 7n),
        flags: list('byte', [1, -1]), inner: compound({ depth: byte(-2), name: str('x') }), arr: intArray([1, 2]) }) },
    { x: int(15), y: int(21), z: int(32), base_name: str('barrel'), namespace: str('') },
    { x: int(16), y: int(21), z: int(32), nbt: compound({ keep: { type: 'double', value: 2.25 } }) },
    { x: int(17), z: int(32), namespace: str('minecraft'), base_name: str('chest') },
    { x: int(18), y: int(21), z: int(32), nbt: int(4), base_name: str('skull') },
    { x: int(13), y: int(21), z: int(32), namespace: str('minecraft'), base_name: str('furnace') },
  ];
  const shape = [16, 4, 16];
  const section = { x: 10, y: 20, z: 30, shape, nbt: sectionNbt(shape, filled(shape, 1), { blockEntities: list('compound', elements) }), compression: 'gzip' };
  const ints = { x: 10, y: 20, z: 30, shape, nbt: sectionNbt(shape, filled(shape, 0), { blockEntities: list('int', [1, 2]) }) };
  files.block_entities = construction([section, ints], STONE_PALETTE, { extra: { selection_boxes: intArray([7, 19, 28, 26, 24, 46]) } });
}

function assets() {
  const palette = [paletteEntry('minecraft:air'), paletteEntry('minecraft:stone'), paletteEntry('minecraft:glass'),
    paletteEntry('minecraft:oak_stairs', { facing: str('east'), half: str('top'), shape: str('straight'), waterlogged: str('false') }),
    paletteEntry('minecraft:chest', { facing: str('north') })];
  const shape = [20, 3, 18];
  const values = Array.from({ length: volume(shape) }, (_, k) => (k % 5 === 4 ? 0 : k % 5));
  const entity = list('compound', [{ x: int(1), y: int(2), z: int(3), namespace: str('minecraft'), base_name: str('chest'), nbt: compound({ Items: list('end', []) }) }]);
  files.assets = construction([{ x: 0, y: 0, z: 0, shape, nbt: sectionNbt(shape, values, { blockEntities: entity }), compression: 'zlib' }], palette);
}

refused();
read();
crossing();
entities();
assets();
const out = process.argv[2];
for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(out, name + '.construction'), bytes);
fs.writeFileSync(path.join(out, 'expected.json'), JSON.stringify(expected));

// Writes the blueprints of the AxiomBP tests: the block data as NBT by
// prismarine-nbt, gzipped by Node's zlib, and the container field by field.
// Beside them, expected.json tells per file the message of a refused file
// or the size, the non-air count and the blocks (runtime ids of the test
// registry, see IDS) of a read one.
//
// Usage: node make_blueprints.js <output folder>
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const nbt = require('prismarine-nbt');

// The runtime ids of the test's registry.
const IDS = { air: 0, stone: 1, stairsNorth: 2, customAB: 3, unknown: 4, glass: 5, customWaterlogged: 6, water: 7, block: (n) => 10 + n };
const { MAGIC, long, pack, u32, container } = require('../node/axiom_blueprint.js');

const str = (value) => ({ type: 'string', value });
const int = (value) => ({ type: 'int', value });
const compound = (value) => ({ type: 'compound', value });
const compoundList = (items) => ({ type: 'list', value: { type: 'compound', value: items } });

function entry(name, properties) {
  const value = { Name: str(name) };
  if (properties) value.Properties = compound(properties);
  return value;
}

function region(x, y, z, palette, indices, { coord = int, longs } = {}) {
  const data = longs || pack(indices, palette.length);
  return {
    X: coord(x), Y: coord(y), Z: coord(z),
    BlockStates: compound({
      palette: compoundList(palette),
      data: { type: 'longArray', value: data.map(long) },
    }),
  };
}

function blockData(regions, extra = {}) {
  return nbt.writeUncompressed({ type: 'compound', name: '', value: { BlockRegion: compoundList(regions), ...extra } }, 'big');
}

const blueprint = (regions, extra) => container({ data: zlib.gzipSync(blockData(regions, extra)) });
const filled = (value) => new Array(4096).fill(value);

// Positions of entry k: x fastest, then z, then y.
function placed(corner, indices, palette) {
  const blocks = [];
  indices.forEach((index, k) => {
    const id = palette[index];
    if (id === undefined || id === IDS.air) return;
    blocks.push([corner[0] + (k % 16), corner[1] + Math.floor(k / 256), corner[2] + (Math.floor(k / 16) % 16), id]);
  });
  return blocks;
}

// `water` lists the positions with still water in the second layer.
function outcome(size, blocks, water = []) {
  blocks.sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2]);
  return { size, nonAir: blocks.length, blocks, water };
}

const files = {};
const expected = {};
const failed = (m) => ({ error: 'parse AxiomBP failed: ' + m });
const AIR_STONE = [entry('minecraft:air'), entry('minecraft:stone')];

function refused() {
  files.magic_only = u32(MAGIC);
  expected.magic_only = failed('AxiomBP header truncated at file offset 4');
  files.bad_magic = Buffer.concat([Buffer.from([0x0a, 1, 2, 3]), Buffer.alloc(12)]);
  expected.bad_magic = failed('invalid AxiomBP magic at offset 0');
  files.metadata_top_bit = Buffer.concat([u32(MAGIC), u32(0x80000000), Buffer.alloc(20)]);
  expected.metadata_top_bit = failed('AxiomBP metadata length is invalid at header offset 4');
  files.thumbnail_past_end = Buffer.concat([u32(MAGIC), u32(2), Buffer.alloc(2), u32(100), Buffer.alloc(10)]);
  expected.thumbnail_past_end = failed('AxiomBP thumbnail truncated at file offset 14');
  const data = zlib.gzipSync(blockData([region(0, 0, 0, AIR_STONE, filled(1))]));
  files.data_past_end = container({ metadata: Buffer.alloc(5), thumbnail: Buffer.alloc(3), data, dataLength: data.length + 1 });
  expected.data_past_end = failed('AxiomBP block data length is invalid at header offset 20');
  files.data_top_bit = container({ data, dataLength: 0xffffffff });
  expected.data_top_bit = failed('AxiomBP block data length is invalid at header offset 16');

  const corrupt = Buffer.from(data);
  corrupt[12] ^= 0xff;
  corrupt[13] ^= 0xff;
  files.gzip_corrupt = container({ data: corrupt });
  expected.gzip_corrupt = { errorPrefix: 'parse AxiomBP failed: AxiomBP gzip failed at compressed offset ' };
  const cut = data.subarray(0, data.length - 9);
  files.gzip_truncated = container({ data: cut });
  expected.gzip_truncated = failed('AxiomBP gzip is truncated at compressed offset ' + cut.length);
  files.not_gzip = container({ data: Buffer.from('plain bytes') });
  expected.not_gzip = { errorPrefix: 'parse AxiomBP failed: AxiomBP gzip failed at compressed offset ' };

  const gz = (doc) => container({ data: zlib.gzipSync(doc) });
  files.root_not_compound = gz(Buffer.from([8, 0, 0, 0, 1, 0x41]));
  expected.root_not_compound = failed('Tag is not a compound');
  files.no_block_region = gz(nbt.writeUncompressed({ type: 'compound', name: '', value: { Other: int(1) } }, 'big'));
  expected.no_block_region = failed('AxiomBP BlockRegion list is missing');
  files.no_regions = blueprint([]);
  expected.no_regions = failed('AxiomBP has no regions');
  files.region_not_compound = gz(nbt.writeUncompressed({ type: 'compound', name: '', value: {
    BlockRegion: { type: 'list', value: { type: 'int', value: [1] } } } }, 'big'));
  expected.region_not_compound = failed('AxiomBP region #0 is not a compound');
  files.x_is_text = blueprint([region(0, 0, 0, AIR_STONE, filled(1)), region('7', 0, 0, AIR_STONE, filled(1), { coord: (v) => (typeof v === 'string' ? str(v) : int(v)) })]);
  expected.x_is_text = failed('AxiomBP region #1 lacks X/Y/Z/BlockStates');
  const noData = region(0, 0, 0, AIR_STONE, filled(1));
  delete noData.BlockStates.value.data;
  files.no_data = blueprint([noData]);
  expected.no_data = failed('AxiomBP region #0 lacks BlockStates palette/data');
  files.bounds_past_int32 = blueprint([region(-134217728, 0, 0, AIR_STONE, filled(1)), region(0, 0, 0, AIR_STONE, filled(1))]);
  expected.bounds_past_int32 = failed('AxiomBP region bounds exceed int32');
}

function read() {
  files.one_region = blueprint([region(-1, 0, 2, AIR_STONE, filled(1))]);
  expected.one_region = outcome([16, 16, 16], placed([0, 0, 0], filled(1), [IDS.air, IDS.stone]));

  const ten = pack(filled(1), 2).slice(0, 10);
  files.ten_longs = blueprint([region(0, 0, 0, AIR_STONE, null, { longs: ten })]);
  expected.ten_longs = outcome([16, 1, 10], placed([0, 0, 0], filled(1).slice(0, 160), [IDS.air, IDS.stone]));

  // 17 entries: 5 bits, twelve per long; index 17 and above stays empty.
  const palette17 = [entry('minecraft:air')];
  const ids17 = [IDS.air];
  for (let n = 0; n < 16; ++n) {
    palette17.push(entry('minecraft:block_' + n));
    ids17.push(IDS.block(n));
  }
  const indices17 = Array.from({ length: 4096 }, (_, k) => (k * 7) % 20);
  files.palette17 = blueprint([region(0, 0, 0, palette17, indices17)]);
  expected.palette17 = outcome([16, 16, 16], placed([0, 0, 0], indices17, ids17));

  files.all_air = blueprint([region(0, 0, 0, AIR_STONE, filled(0)), region(3, 1, 0, [entry('minecraft:air')], filled(0))]);
  expected.all_air = outcome([0, 0, 0], []);

  const low = filled(0);
  low[3 * 256 + 5 * 16 + 2] = 1;
  files.highest_at_y3 = blueprint([region(4, 4, 4, AIR_STONE, low)], { DataVersion: int(4556) });
  expected.highest_at_y3 = outcome([3, 4, 6], placed([0, 0, 0], low, [IDS.air, IDS.stone]));

  const states = [
    entry('minecraft:air'),
    entry('minecraft:oak_stairs', { facing: str('north'), waterlogged: str('false') }),
    entry('minecraft:custom', { a: str('b') }),
    entry('minecraft:custom', { a: str('b'), waterlogged: str('false') }),
    entry('minecraft:nowhere', { a: str('b') }),
    { Properties: compound({}) },
  ];
  const stateIds = [IDS.air, IDS.stairsNorth, IDS.customAB, IDS.customWaterlogged, IDS.unknown, IDS.unknown];
  const stateIndices = Array.from({ length: 4096 }, (_, k) => k % 6);
  files.palette_states = blueprint([region(0, 0, 0, states, stateIndices)]);
  expected.palette_states = outcome([16, 16, 16], placed([0, 0, 0], stateIndices, stateIds));

  // waterlogged=true puts still water under the block, whatever else the
  // state says; false, a missing property and other values put none.
  const wet = [
    entry('minecraft:air'),
    entry('minecraft:oak_stairs', { facing: str('north'), waterlogged: str('true') }),
    entry('minecraft:oak_stairs', { facing: str('north'), waterlogged: str('false') }),
    entry('minecraft:custom', { waterlogged: str('true'), a: str('b') }),
    entry('minecraft:stone'),
    entry('minecraft:stone', { waterlogged: str('yes') }),
  ];
  const wetIds = [IDS.air, IDS.stairsNorth, IDS.stairsNorth, IDS.customAB, IDS.stone, IDS.stone];
  const wetIndices = filled(0);
  [1, 2, 3, 4, 5].forEach((index, k) => { wetIndices[k * 17] = index; });
  wetIndices[4095] = 1;
  const wetBlocks = placed([0, 0, 0], wetIndices, wetIds);
  const water = wetBlocks.filter((b, n) => [0, 2, wetBlocks.length - 1].includes(n)).map((b) => b.slice(0, 3));
  files.waterlogged = blueprint([region(0, 0, 0, wet, wetIndices)]);
  expected.waterlogged = outcome([16, 16, 16], wetBlocks, water);

  // A one-entry palette without data is that entry everywhere.
  const uniform = region(0, 0, 0, [entry('minecraft:glass')], filled(0));
  delete uniform.BlockStates.value.data;
  files.uniform = blueprint([uniform]);
  expected.uniform = outcome([16, 16, 16], placed([0, 0, 0], filled(0), [IDS.glass]));
  // Ten copies of it over one place: its 4,096 blocks, once.
  files.repeated_uniform = blueprint(Array(10).fill(uniform));
  expected.repeated_uniform = outcome([16, 16, 16], placed([0, 0, 0], filled(0), [IDS.glass]));

  // Palette elements that are no compounds stand for air.
  const strings = region(1, 0, 0, [], filled(1));
  strings.BlockStates.value.palette = { type: 'list', value: { type: 'string', value: ['minecraft:stone', 'minecraft:stone'] } };
  files.string_palette = blueprint([region(0, 0, 0, AIR_STONE, filled(1)), strings]);
  expected.string_palette = outcome([16, 16, 16], placed([0, 0, 0], filled(1), [IDS.air, IDS.stone]));

  files.trailing = Buffer.concat([container({ data: Buffer.concat([zlib.gzipSync(blockData([region(0, 0, 0, AIR_STONE, filled(1))])), Buffer.from('second member?')]) }), Buffer.from('tail')]);
  expected.trailing = outcome([16, 16, 16], placed([0, 0, 0], filled(1), [IDS.air, IDS.stone]));
}

// Regions at scattered coordinates in every accepted integer type, palettes
// in varied orders, some indices past the palette.
function scattered() {
  let seed = 20261215;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const coords = [(v) => ({ type: 'byte', value: v }), (v) => ({ type: 'short', value: v }), int, (v) => ({ type: 'long', value: long(BigInt(v) + (1n << 32n)) })];
  const choices = [[entry('minecraft:stone'), IDS.stone], [entry('minecraft:glass'), IDS.glass], [entry('minecraft:block_3'), IDS.block(3)],
    [entry('minecraft:air'), IDS.air]];
  const regions = [];
  const blocks = new Map();
  const used = new Set();
  const origins = [];
  while (origins.length < 12) {
    const origin = [random(6) - 3, random(4) - 1, random(6) - 3];
    if (used.has(origin.join())) continue;
    used.add(origin.join());
    origins.push(origin);
  }
  const min = [0, 1, 2].map((a) => Math.min(...origins.map((o) => o[a])));
  origins.forEach((origin, r) => {
    const palette = [];
    const ids = [];
    for (let n = 0; n < 1 + random(5); ++n) {
      const [tag, id] = choices[random(choices.length)];
      palette.push(tag);
      ids.push(id);
    }
    const indices = Array.from({ length: 4096 }, () => random(palette.length + 1));
    const coord = coords[r % coords.length];
    regions.push(region(origin[0], origin[1], origin[2], palette, indices, { coord }));
    const corner = origin.map((o, a) => 16 * (o - min[a]));
    for (const b of placed(corner, indices, ids)) blocks.set(b.slice(0, 3).join(), b);
  });
  const all = [...blocks.values()];
  const size = [0, 1, 2].map((a) => Math.max(0, ...all.map((b) => b[a] + 1)));
  files.scattered = blueprint(regions);
  expected.scattered = outcome(size, all);
}

function assets() {
  const palette = [entry('minecraft:air'), entry('minecraft:stone'), entry('minecraft:oak_stairs', { facing: str('east'), half: str('top'), shape: str('straight'), waterlogged: str('true') }), entry('minecraft:glass')];
  const indices = Array.from({ length: 4096 }, (_, k) => (k < 256 ? 1 : k === 300 ? 2 : k === 301 ? 3 : 0));
  files.assets = blueprint([region(0, 0, 0, palette, indices), region(1, 0, 0, palette, filled(1))]);
}

refused();
read();
scattered();
assets();
const out = process.argv[2];
for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(out, name + '.bp'), bytes);
fs.writeFileSync(path.join(out, 'expected.json'), JSON.stringify(expected));

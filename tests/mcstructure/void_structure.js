// MCStructure files with cells of no block (index -1, structure voids)
// through prismarine-nbt (not the library).
// write-mixed <file>:  a 3x2x3 box, the game's kind: voids, air, birch stairs
//                      with water in the second layer, chests with items.
// write-voids <file> <sx> <sy> <sz> <x,y,z>...: voids only, with a chest's
//                      block entity (3 stone) at each listed cell, as only a
//                      crafted file holds one there.
// write-void-kinds <file>: a 4x1x1 row of three voids holding a stocked
//                      chest's, a sign's and a command block's block entity,
//                      then stone.
// cells <file>:        per cell (z fastest, then y, then x) the first layer's
//                      block name or "void", the second layer's name or
//                      "none"; the block entities as "index id items".
// sponge-cells <file>: a Sponge file's (version 2 or 3) block names (no
//                      states) in the same cell order.
// schematic-cells <file>: a Schematic file's block ids in that order.
// Usage: node void_structure.js <node_modules> <mode> <file> [...]
'use strict';
const path = require('path');
const fs = require('fs');
const zlib = require('zlib');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));
const { int, byte, string, compound } = require('../node/nbt_tags.js');
const { paletteEntry: entry, mcstructureDocument: document } = require('../node/mcstructure_document.js');

function chestEntity(x, y, z, count) {
  const item = compound({ Name: string('minecraft:stone'), Count: byte(count), Damage: { type: 'short', value: 0 } });
  return compound({ block_entity_data: compound({
    id: string('Chest'), isMovable: byte(1), Findable: byte(0),
    Items: { type: 'list', value: { type: 'compound', value: [item.value] } },
    x: int(x), y: int(y), z: int(z),
  }) });
}

const index = (size, x, y, z) => (x * size[1] + y) * size[2] + z;

function voidKinds() {
  const signText = (text) => compound({ Text: string(text), SignTextColor: int(-16777216) });
  const held = [
    chestEntity(0, 0, 0, 3),
    compound({ block_entity_data: compound({
      id: string('Sign'), FrontText: signText('on a void'), BackText: signText(''), IsWaxed: byte(0),
      isMovable: byte(1), x: int(1), y: int(0), z: int(0),
    }) }),
    compound({ block_entity_data: compound({
      id: string('CommandBlock'), Command: string('say void'), CustomName: string(''), TickDelay: int(0),
      auto: byte(0), isMovable: byte(1), x: int(2), y: int(0), z: int(0),
    }) }),
  ];
  const primary = [-1, -1, -1, 1];
  return document([4, 1, 1], [entry('minecraft:air', {}), entry('minecraft:stone', {})], primary,
    primary.map(() => -1), Object.fromEntries(held.map((entity, x) => [x, entity])));
}

function mixed() {
  const size = [3, 2, 3];
  const palette = [
    entry('minecraft:air', {}),
    entry('minecraft:birch_stairs', { upside_down_bit: byte(0), weirdo_direction: int(2) }),
    entry('minecraft:chest', { 'minecraft:cardinal_direction': string('north') }),
    entry('minecraft:water', { liquid_depth: int(0) }),
  ];
  // x 0: voids; x 1: stairs in water below, air above; x 2: chests and voids
  // below, air and a void above.
  const primary = [-1, -1, -1, -1, -1, -1, 1, 1, 1, 0, 0, 0, 2, -1, 2, 0, -1, 0];
  const secondary = primary.map((p) => (p === 1 ? 3 : -1));
  const positionData = {
    [index(size, 2, 0, 0)]: chestEntity(2, 0, 0, 5),
    [index(size, 2, 0, 2)]: chestEntity(2, 0, 2, 7),
  };
  return document(size, palette, primary, secondary, positionData);
}

function voids(size, cells) {
  const primary = new Array(size[0] * size[1] * size[2]).fill(-1);
  const positionData = {};
  for (const [x, y, z] of cells) positionData[index(size, x, y, z)] = chestEntity(x, y, z, 3);
  return document(size, [entry('minecraft:air', {})], primary, primary.slice(), positionData);
}

function cells(file) {
  const structure = nbt.simplify(nbt.parseUncompressed(fs.readFileSync(file), 'little')).structure;
  const palette = structure.palette.default.block_palette;
  const [primary, secondary] = structure.block_indices;
  const name = (p, none) => (p >= 0 && p < palette.length ? palette[p].name : p === -1 ? none : `bad ${p}`);
  const data = structure.palette.default.block_position_data || {};
  const entities = Object.entries(data)
    .filter(([, v]) => v.block_entity_data !== undefined)
    .map(([k, v]) => `${k} ${v.block_entity_data.id} ${(v.block_entity_data.Items || []).reduce((n, i) => n + i.Count, 0)}`);
  return { first: primary.map((p) => name(p, 'void')), second: secondary.map((p) => name(p, 'none')), entities };
}

// A Java file's values of the cell at (x, y, z), x fastest, then z, then y,
// listed in MCStructure cell order.
function inMcStructureOrder(width, height, length, valueAt) {
  const listed = [];
  for (let x = 0; x < width; ++x)
    for (let y = 0; y < height; ++y)
      for (let z = 0; z < length; ++z) listed.push(valueAt((y * length + z) * width + x));
  return listed;
}

function spongeCells(file) {
  const parsed = nbt.simplify(nbt.parseUncompressed(zlib.gunzipSync(fs.readFileSync(file)), 'big'));
  // Version 3 nests everything under Schematic, its blocks under Blocks.
  const root = parsed.Schematic || parsed;
  const blocks = root.Blocks ? { Palette: root.Blocks.Palette, BlockData: root.Blocks.Data } : root;
  const names = [];
  for (const [text, id] of Object.entries(blocks.Palette)) names[id] = text.split('[')[0];
  const ids = [];
  const bytes = blocks.BlockData;
  for (let i = 0; i < bytes.length;) {
    let value = 0;
    for (let shift = 0; ; shift += 7) {
      const b = bytes[i++] & 0xff;
      value |= (b & 0x7f) << shift;
      if (b < 0x80) break;
    }
    ids.push(value);
  }
  return inMcStructureOrder(root.Width, root.Height, root.Length, (i) => names[ids[i]]);
}

function schematicCells(file) {
  const root = nbt.simplify(nbt.parseUncompressed(zlib.gunzipSync(fs.readFileSync(file)), 'big'));
  return inMcStructureOrder(root.Width, root.Height, root.Length, (i) => root.Blocks[i] & 0xff);
}

const [mode, file, ...rest] = process.argv.slice(3);
if (mode === 'write-mixed') {
  fs.writeFileSync(file, nbt.writeUncompressed(mixed(), 'little'));
} else if (mode === 'write-void-kinds') {
  fs.writeFileSync(file, nbt.writeUncompressed(voidKinds(), 'little'));
} else if (mode === 'write-voids') {
  const size = rest.slice(0, 3).map(Number);
  const listed = rest.slice(3).map((cell) => cell.split(',').map(Number));
  fs.writeFileSync(file, nbt.writeUncompressed(voids(size, listed), 'little'));
} else if (mode === 'sponge-cells') {
  process.stdout.write(JSON.stringify(spongeCells(file)));
} else if (mode === 'schematic-cells') {
  process.stdout.write(JSON.stringify(schematicCells(file)));
} else {
  process.stdout.write(JSON.stringify(cells(file)));
}

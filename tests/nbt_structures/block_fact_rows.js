// Small rows of blocks written with prismarine-nbt, apart from our writers,
// and MCStructure blocks read back by it: the tests of what a block says
// surviving between the editions (a lever's power, an old plant in a pot, a
// player head's owner).
// Usage: node block_fact_rows.js <node_modules> schem <cells.json> <out.schem>
//          cells: [{x, java, entity}], a Sponge schematic (version 2), one row
//          along x; entity null or Java fields {key: [type, value]}.
//        node block_fact_rows.js <node_modules> litematic <cells.json> <out.litematic>
//          the same row as a Litematic region.
//        node block_fact_rows.js <node_modules> mcstructure <cells.json> <out.mcstructure>
//          cells: [{x, bedrock: {name, states: {key: [type, value]}, version}, entity}],
//          entity null or Bedrock fields {key: [type, value]}.
//        node block_fact_rows.js <node_modules> read-mcstructure <file.mcstructure>
//          prints [{name, states: {key: value}, entity}] along x, entity the
//          simplified block entity or null.
'use strict';
const path = require('path');
const fs = require('fs');
const zlib = require('zlib');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));
const { int, short, string, compound, intList, compoundList } = require('../node/nbt_tags.js');
const { long } = require('../node/axiom_blueprint.js');

// {key: [type, value]} as prismarine-nbt tags; a compound's value is such an object again.
function tags(fields) {
  const out = {};
  for (const [key, [type, value]] of Object.entries(fields)) {
    if (type === 'compound') out[key] = compound(tags(value));
    else if (type === 'long') out[key] = { type, value: long(BigInt(value)) };
    else out[key] = { type, value };
  }
  return out;
}

function palette(cells, key) {
  const list = [key === 'java' ? 'minecraft:air' : null];
  const index = cells.map((cell) => {
    const text = JSON.stringify(cell[key]);
    if (!list.includes(text)) list.push(text);
    return list.indexOf(text);
  });
  return { list, index };
}

function width(cells) {
  return Math.max(...cells.map((cell) => cell.x)) + 1;
}

function writeSchem(cells, out) {
  const { list, index } = palette(cells, 'java');
  const data = new Array(width(cells)).fill(0);
  cells.forEach((cell, i) => { data[cell.x] = index[i]; });
  const names = list.map((text, i) => (i === 0 ? text : JSON.parse(text)));
  const root = {
    type: 'compound',
    name: 'Schematic',
    value: {
      Version: int(2),
      DataVersion: int(3953),
      Width: short(data.length),
      Height: short(1),
      Length: short(1),
      PaletteMax: int(names.length),
      Palette: compound(Object.fromEntries(names.map((name, i) => [name, int(i)]))),
      // Fewer than 128 palette entries: each index is one varint byte.
      BlockData: { type: 'byteArray', value: data },
      BlockEntities: compoundList(cells.filter((cell) => cell.entity)
        .map((cell) => ({ Pos: { type: 'intArray', value: [cell.x, 0, 0] }, ...tags(cell.entity) }))),
    },
  };
  fs.writeFileSync(out, zlib.gzipSync(nbt.writeUncompressed(root, 'big')));
}

// Litematica packs indices of the fewest bits (at least two) end to end, across longs.
function packedStates(indices, entries) {
  const bits = Math.max(2, (entries - 1).toString(2).length);
  const longs = new Array(Math.ceil((indices.length * bits) / 64)).fill(0n);
  indices.forEach((value, i) => {
    const at = i * bits;
    longs[Math.floor(at / 64)] |= (BigInt(value) << BigInt(at % 64)) & 0xffffffffffffffffn;
    if ((at % 64) + bits > 64) longs[Math.floor(at / 64) + 1] |= BigInt(value) >> BigInt(64 - (at % 64));
  });
  return longs.map((value) => long(BigInt.asIntN(64, value)));
}

function blockStateEntry(text) {
  const open = text.indexOf('[');
  if (open < 0) return { Name: string(text) };
  const properties = Object.fromEntries(text.slice(open + 1, -1).split(',').map((pair) => pair.split('='))
    .map(([key, value]) => [key, string(value)]));
  return { Name: string(text.slice(0, open)), Properties: compound(properties) };
}

function writeLitematic(cells, out) {
  const { list, index } = palette(cells, 'java');
  const data = new Array(width(cells)).fill(0);
  cells.forEach((cell, i) => { data[cell.x] = index[i]; });
  const names = list.map((text, i) => (i === 0 ? text : JSON.parse(text)));
  const xyz = (x, y, z) => compound({ x: int(x), y: int(y), z: int(z) });
  const region = {
    Position: xyz(0, 0, 0),
    Size: xyz(data.length, 1, 1),
    BlockStatePalette: compoundList(names.map(blockStateEntry)),
    BlockStates: { type: 'longArray', value: packedStates(data, names.length) },
    TileEntities: compoundList(cells.filter((cell) => cell.entity)
      .map((cell) => ({ x: int(cell.x), y: int(0), z: int(0), ...tags(cell.entity) }))),
    Entities: compoundList([]),
    PendingBlockTicks: compoundList([]),
    PendingFluidTicks: compoundList([]),
  };
  const root = {
    type: 'compound',
    name: '',
    value: {
      Version: int(6),
      MinecraftDataVersion: int(3953),
      Metadata: compound({
        Name: string('block facts'),
        Author: string('tests'),
        Description: string(''),
        RegionCount: int(1),
        TotalBlocks: int(cells.length),
        TotalVolume: int(data.length),
        EnclosingSize: xyz(data.length, 1, 1),
        TimeCreated: { type: 'long', value: long(0n) },
        TimeModified: { type: 'long', value: long(0n) },
      }),
      Regions: compound({ row: compound(region) }),
    },
  };
  fs.writeFileSync(out, zlib.gzipSync(nbt.writeUncompressed(root, 'big')));
}

function writeStructure(cells, out) {
  const { list, index } = palette(cells, 'bedrock');
  const entries = list.slice(1).map((text) => {
    const { name, states, version } = JSON.parse(text);
    const block = { name: string(name), states: compound(tags(states)) };
    if (version !== undefined) block.version = int(version);
    return block;
  });
  const size = width(cells);
  // Places no cell names hold no block (-1).
  const indices = new Array(size).fill(-1);
  const positionData = {};
  cells.forEach((cell, i) => {
    indices[cell.x] = index[i] - 1;
    if (cell.entity) {
      positionData[String(cell.x)] = compound({
        block_entity_data: compound({ ...tags(cell.entity), x: int(cell.x), y: int(0), z: int(0) }),
      });
    }
  });
  const root = {
    type: 'compound',
    name: '',
    value: {
      format_version: int(1),
      size: intList([size, 1, 1]),
      structure: compound({
        block_indices: { type: 'list', value: { type: 'list', value: [{ type: 'int', value: indices }, { type: 'int', value: indices.map(() => -1) }] } },
        entities: compoundList([]),
        palette: compound({
          default: compound({ block_palette: compoundList(entries), block_position_data: compound(positionData) }),
        }),
      }),
      structure_world_origin: intList([0, 0, 0]),
    },
  };
  fs.writeFileSync(out, nbt.writeUncompressed(root, 'little'));
}

async function readStructure(file) {
  const { parsed } = await nbt.parse(fs.readFileSync(file));
  const root = nbt.simplify(parsed);
  const [sx, sy, sz] = root.size;
  const layer = root.structure.block_indices[0];
  const { block_palette: blocks, block_position_data: data = {} } = root.structure.palette.default;
  const row = [];
  for (let x = 0; x < sx; x += 1) {
    const index = x * sy * sz;
    const block = layer[index] >= 0 ? blocks[layer[index]] : { name: '', states: {} };
    const entity = data[String(index)] ? data[String(index)].block_entity_data || null : null;
    row.push({ name: block.name, states: block.states, entity });
  }
  process.stdout.write(JSON.stringify(row, (key, value) => (typeof value === 'bigint' ? value.toString() : value)));
}

const [mode, first, second] = process.argv.slice(3);
const cells = () => JSON.parse(fs.readFileSync(first, 'utf8'));
if (mode === 'schem') writeSchem(cells(), second);
else if (mode === 'litematic') writeLitematic(cells(), second);
else if (mode === 'mcstructure') writeStructure(cells(), second);
else readStructure(first).catch((error) => { console.error(error); process.exit(1); });

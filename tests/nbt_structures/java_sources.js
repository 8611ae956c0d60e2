// One small Java build, written with prismarine-nbt apart from our writers: a
// Sponge schematic (version 2) and an AxiomBP blueprint of its block texts,
// and an MCEdit Schematic of the cells it can hold (numeric ids with the tile
// entities saves before 1.13 kept). And MCStructure files read back: each
// block, and each block entity whole and as the fields a Java block gives it.
// Usage: node java_sources.js <node_modules> write <cases.json> <folder>
//          cases.json: {size: [x, y, z], cells: [{x, y, z, java, legacy, tile}]},
//          legacy [block, data] or null (left out of the MCEdit file), tile
//          null or {key: [type, value]}; writes build.schem, build.bp, build.schematic.
//        node java_sources.js <node_modules> read <file.mcstructure>...
//          prints {file: {blocks: {"x,y,z": text}, entities: {"x,y,z": {fields, whole}}}}.
'use strict';
const path = require('path');
const fs = require('fs');
const zlib = require('zlib');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));
const { int, short, string, compound, compoundList } = require('../node/nbt_tags.js');
const { spongeSchemV2 } = require('../node/sponge_schem.js');
const { long, pack, container } = require('../node/axiom_blueprint.js');

const REGION = 16;

// name[key=value,...] as a blueprint palette entry, properties as strings.
function paletteEntry(text) {
  const open = text.indexOf('[');
  if (open < 0) return { Name: string(text) };
  const properties = {};
  for (const pair of text.slice(open + 1, -1).split(',')) {
    const [key, value] = pair.split('=');
    properties[key] = string(value);
  }
  return { Name: string(text.slice(0, open)), Properties: compound(properties) };
}

function blueprint(size, cells) {
  const regions = new Map();
  for (const cell of cells) {
    const key = [cell.x, cell.y, cell.z].map((v) => Math.floor(v / REGION)).join(',');
    if (!regions.has(key)) regions.set(key, { texts: ['minecraft:air'], indices: new Array(REGION ** 3).fill(0) });
    const region = regions.get(key);
    if (!region.texts.includes(cell.java)) region.texts.push(cell.java);
    const e = (cell.y % REGION) * 256 + (cell.z % REGION) * 16 + (cell.x % REGION);
    region.indices[e] = region.texts.indexOf(cell.java);
  }
  const list = [...regions.entries()].map(([key, region]) => {
    const [x, y, z] = key.split(',').map(Number);
    return {
      X: int(x), Y: int(y), Z: int(z),
      BlockStates: compound({
        palette: compoundList(region.texts.map(paletteEntry)),
        data: { type: 'longArray', value: pack(region.indices, region.texts.length).map(long) },
      }),
    };
  });
  const root = { type: 'compound', name: '', value: { BlockRegion: compoundList(list), DataVersion: int(3953) } };
  return container({ data: zlib.gzipSync(nbt.writeUncompressed(root, 'big')) });
}

function tileEntity(cell) {
  const fields = { x: int(cell.x), y: int(cell.y), z: int(cell.z) };
  for (const [key, [type, value]] of Object.entries(cell.tile)) fields[key] = { type, value };
  return fields;
}

function mcedit(size, cells) {
  const [sx, sy, sz] = size;
  const blocks = new Array(sx * sy * sz).fill(0);
  const data = new Array(sx * sy * sz).fill(0);
  const held = cells.filter((cell) => cell.legacy);
  for (const cell of held) {
    const index = (cell.y * sz + cell.z) * sx + cell.x;
    [blocks[index], data[index]] = cell.legacy;
  }
  const signed = (values) => values.map((b) => (b > 127 ? b - 256 : b));
  const root = {
    type: 'compound',
    name: 'Schematic',
    value: {
      Width: short(sx), Height: short(sy), Length: short(sz),
      Materials: string('Alpha'),
      Blocks: { type: 'byteArray', value: signed(blocks) },
      Data: { type: 'byteArray', value: signed(data) },
      Entities: compoundList([]),
      TileEntities: compoundList(held.filter((cell) => cell.tile).map(tileEntity)),
    },
  };
  return zlib.gzipSync(nbt.writeUncompressed(root, 'big'));
}

function write(casesPath, folder) {
  const { size, cells } = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
  fs.writeFileSync(path.join(folder, 'build.schem'), spongeSchemV2(nbt, size, cells));
  fs.writeFileSync(path.join(folder, 'build.bp'), blueprint(size, cells));
  fs.writeFileSync(path.join(folder, 'build.schematic'), mcedit(size, cells));
}

// What a Java block gives a Bedrock entity: its kind, colour, base, plant,
// skull, pitch, facing and partner (as a step from the chest).
function javaFields(entity) {
  const fields = {};
  for (const key of ['id', 'color', 'Base', 'SkullType', 'Rotation', 'note', 'facing', 'pairlead'])
    if (entity[key] !== undefined) fields[key] = entity[key];
  if (entity.PlantBlock) fields.plant = entity.PlantBlock.name;
  if (entity.pairx !== undefined) fields.pair = [entity.pairx - entity.x, entity.pairz - entity.z];
  return fields;
}

// The entity without its place, its partner as a step.
function whole(entity) {
  const { x, y, z, pairx, pairz, ...rest } = entity;
  if (pairx !== undefined) rest.pair = [pairx - x, pairz - z];
  return rest;
}

async function readStructure(file) {
  const root = nbt.simplify((await nbt.parse(fs.readFileSync(file), 'little')).parsed);
  const [sx, sy, sz] = root.size;
  const palette = root.structure.palette.default;
  const indices = root.structure.block_indices[0];
  const blocks = {};
  const entities = {};
  indices.forEach((index, i) => {
    // MCStructure order: x outermost, then y, z innermost.
    const at = [Math.floor(i / (sy * sz)), Math.floor(i / sz) % sy, i % sz].join(',');
    if (index >= 0) {
      const block = palette.block_palette[index];
      blocks[at] = block.name + JSON.stringify(block.states);
    }
    const data = palette.block_position_data[String(i)];
    if (data && data.block_entity_data) {
      entities[at] = { fields: javaFields(data.block_entity_data), whole: whole(data.block_entity_data) };
    }
  });
  return { size: [sx, sy, sz], blocks, entities };
}

async function main() {
  const [mode, ...rest] = process.argv.slice(3);
  if (mode === 'write') return write(rest[0], rest[1]);
  const out = {};
  for (const file of rest) out[file] = await readStructure(file);
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

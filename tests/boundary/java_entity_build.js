// A small Sponge (Schem version 2) build written with prismarine-nbt, apart
// from our writers: a row of the blocks whose Java state says what Bedrock
// keeps in a block entity (note blocks, chest halves, beds, shulker boxes,
// banners, a skull, a piston, a potted plant, a cauldron, a lodestone), some
// of them with a Java block entity holding more than the block can (items,
// banner patterns, a name), and a sign.
// Usage: node java_entity_build.js write <out.schem>
//        node java_entity_build.js count <file.schem|file.litematic>
// "count" prints, as one JSON object, the file's own block-entity entries
// ("entries": Schem BlockEntities, Litematic TileEntities of every region)
// and of those the ones holding more than a block: items, banner patterns,
// a custom name, or a sign's text ("beyond_block").
'use strict';
const fs = require('fs');
const zlib = require('zlib');
const nbt = require('prismarine-nbt');

const { int, byte, short, string, compound, compoundList } = require('../node/nbt_tags.js');

const item = (id, slot) => compound({ Slot: byte(slot), id: string(id), Count: byte(1) });
const items = (...ids) => ({ Items: compoundList(ids.map((id, slot) => item(id, slot).value)) });

// Each cell: the block text and, when the Java edition keeps one, the entity's fields.
const row = [
  ['minecraft:note_block[instrument=harp,note=5,powered=false]'],
  ['minecraft:note_block[instrument=harp,note=12,powered=false]'],
  ['minecraft:chest[facing=north,type=left,waterlogged=false]', { Id: 'minecraft:chest', ...items('minecraft:diamond') }],
  ['minecraft:chest[facing=north,type=right,waterlogged=false]', { Id: 'minecraft:chest', ...items() }],
  ['minecraft:chest[facing=north,type=single,waterlogged=false]', { Id: 'minecraft:chest', ...items('minecraft:stone') }],
  ['minecraft:white_bed[facing=east,occupied=false,part=foot]', { Id: 'minecraft:bed' }],
  ['minecraft:white_bed[facing=east,occupied=false,part=head]', { Id: 'minecraft:bed' }],
  ['minecraft:red_shulker_box[facing=east]', { Id: 'minecraft:shulker_box', ...items() }],
  ['minecraft:blue_shulker_box[facing=up]', { Id: 'minecraft:shulker_box', ...items('minecraft:diamond') }],
  ['minecraft:white_banner[rotation=0]', {
    Id: 'minecraft:banner',
    patterns: compoundList([{ color: string('red'), pattern: string('minecraft:stripe_top') }]),
  }],
  ['minecraft:red_banner[rotation=4]', { Id: 'minecraft:banner' }],
  ['minecraft:oak_sign[rotation=0,waterlogged=false]', {
    Id: 'minecraft:sign',
    front_text: compound({ messages: { type: 'list', value: { type: 'string', value: ['"a"', '""', '""', '""'] } } }),
  }],
  ['minecraft:piston[extended=false,facing=up]'],
  ['minecraft:potted_poppy'],
  ['minecraft:skeleton_skull[powered=false,rotation=4]', { Id: 'minecraft:skull' }],
  ['minecraft:water_cauldron[level=2]'],
  ['minecraft:lodestone'],
  ['minecraft:chest[facing=south,type=single,waterlogged=false]', { Id: 'minecraft:chest', CustomName: '{"text":"named"}', ...items() }],
];

function entityTag([, fields], x) {
  const value = { Pos: { type: 'intArray', value: [x, 0, 0] } };
  for (const [key, field] of Object.entries(fields)) value[key] = typeof field === 'string' ? string(field) : field;
  return value;
}

function write(out) {
  const palette = {};
  row.forEach(([text]) => { if (!(text in palette)) palette[text] = int(Object.keys(palette).length); });
  const root = {
    type: 'compound',
    name: 'Schematic',
    value: {
      Version: int(2),
      DataVersion: int(3700),
      Width: short(row.length),
      Height: short(1),
      Length: short(1),
      PaletteMax: int(Object.keys(palette).length),
      Palette: compound(palette),
      BlockData: { type: 'byteArray', value: row.map(([text]) => palette[text].value) },
      BlockEntities: compoundList(row.map((cell, x) => [cell, x]).filter(([cell]) => cell[1]).map(([cell, x]) => entityTag(cell, x))),
    },
  };
  fs.writeFileSync(out, zlib.gzipSync(nbt.writeUncompressed(root, 'big')));
}

// Java entries holding more than their block can stand for.
function beyondBlock(entity) {
  const listed = (list) => list && list.length > 0;
  return listed(entity.Items) || listed(entity.patterns) || listed(entity.Patterns) || 'CustomName' in entity ||
    /sign$/.test(entity.Id || entity.id || '');
}

async function count(file) {
  const { parsed } = await nbt.parse(fs.readFileSync(file));
  const root = nbt.simplify(parsed);
  const entities = root.Regions
    ? Object.values(root.Regions).flatMap((region) => region.TileEntities || [])
    : root.BlockEntities || [];
  process.stdout.write(JSON.stringify({ entries: entities.length, beyond_block: entities.filter(beyondBlock).length }));
}

const [mode, file] = process.argv.slice(2);
if (mode === 'write') write(file);
else count(file).catch((error) => { console.error(error); process.exit(1); });

// A small Sponge (Schem version 2) build written with prismarine-nbt, apart
// from our writers: a row of the blocks whose Java state says what Bedrock
// keeps in a block entity (note blocks, chest halves, beds, shulker boxes,
// banners, a skull, a piston, a potted plant, a cauldron, a lodestone), some
// of them with a Java block entity holding more than the block can (items,
// banner patterns, a name), and a sign.
// Usage: node java_entity_build.js write <out.schem>
//        node java_entity_build.js write-odd <out.schem>
//        node java_entity_build.js count <file.schem|file.litematic>
// "write-odd" writes a row of entries a reader must tell with care: no id,
// ids without a namespace (as Bedrock writes them), unknown and foreign ids,
// entities of another kind than their block, a name that says nothing, and
// blocks that Bedrock alone gives an entity, with and without an entry.
// "count" prints, as one JSON object, the file's own block-entity entries
// ("entries": Schem BlockEntities, Litematic TileEntities of every region)
// and of those the ones holding more than a block: items, banner patterns,
// a custom name, a head's owner, or a sign's text ("beyond_block").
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

const chest = (facing) => `minecraft:chest[facing=${facing},type=single,waterlogged=false]`;
const oddRow = [
  [chest('north'), { ...items('minecraft:diamond') }],
  [chest('west'), { Id: 'Chest', ...items('minecraft:stone') }],
  ['minecraft:stone', { Id: 'Furnace' }],
  ['minecraft:note_block[instrument=harp,note=3,powered=false]', { Id: 'Music' }],
  ['minecraft:stone', { Id: 'minecraft:not_a_block_entity' }],
  [chest('east'), { Id: 'othermod:chest', ...items('minecraft:diamond') }],
  [chest('south'), { Id: 'minecraft:furnace' }],
  ['minecraft:furnace[facing=north,lit=false]', { Id: 'minecraft:chest', ...items('minecraft:diamond') }],
  ['minecraft:stone', { Id: 'minecraft:chest' }],
  ['minecraft:stone', { Id: int(5), ...items('minecraft:diamond') }],
  ['minecraft:oak_sign[rotation=0,waterlogged=false]'],
  ['minecraft:red_bed[facing=north,occupied=false,part=head]'],
  ['minecraft:sticky_piston[extended=true,facing=up]', { Id: 'minecraft:piston' }],
  ['minecraft:cauldron'],
  ['minecraft:lava_cauldron', { Id: 'minecraft:cauldron' }],
  ['minecraft:white_banner[rotation=0]', { Id: 'minecraft:banner', CustomName: '{"text":""}' }],
  ['minecraft:trapped_chest[facing=north,type=single,waterlogged=false]',
    { Id: 'minecraft:trapped_chest', LootTable: 'minecraft:chests/simple_dungeon' }],
  [chest('north'), { Id: 'minecraft:chest', ...items('othermod:unknown_item') }],
  ['minecraft:player_head[rotation=3]', { Id: 'minecraft:skull' }],
  ['minecraft:command_block[conditional=false,facing=up]', { Id: 'minecraft:command_block', Command: 'say hi' }],
  ['minecraft:flower_pot', { Id: 'minecraft:flower_pot' }],
];

function entityTag([, fields], x) {
  const value = { Pos: { type: 'intArray', value: [x, 0, 0] } };
  for (const [key, field] of Object.entries(fields)) value[key] = typeof field === 'string' ? string(field) : field;
  return value;
}

function write(out, row) {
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

// Java entries holding more than their block can stand for; a player head's
// owner is "profile" since 1.20.5, "SkullOwner" before.
function beyondBlock(entity) {
  const listed = (list) => list && list.length > 0;
  return listed(entity.Items) || listed(entity.patterns) || listed(entity.Patterns) || 'CustomName' in entity ||
    'profile' in entity || 'SkullOwner' in entity || /sign$/.test(entity.Id || entity.id || '');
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
if (mode === 'write') write(file, row);
else if (mode === 'write-odd') write(file, oddRow);
else count(file).catch((error) => { console.error(error); process.exit(1); });

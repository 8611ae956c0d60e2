// A small MCStructure written with prismarine-nbt, apart from our writer: two
// stocked chests, a sign and a hanging sign with text, a command block, a
// banner and a flower pot in a row, each with its Bedrock block entity.
// Usage: node stocked_entity_structure.js write <out.mcstructure>
//        node stocked_entity_structure.js count <file.mcstructure>
// "count" prints the file's block entities by id as one JSON object.
'use strict';
const fs = require('fs');
const nbt = require('prismarine-nbt');

const VERSION = 18168865;
const { int, byte, short, string, compound, intList, compoundList } = require('../node/nbt_tags.js');

function block(name, states) {
  return { name: string(name), states: compound(states), version: int(VERSION) };
}

function item(name, count, slot) {
  return { Name: string(name), Count: byte(count), Damage: short(0), Slot: byte(slot), WasPickedUp: byte(0) };
}

function signText(text) {
  return compound({ Text: string(text), SignTextColor: int(-16777216), IgnoreLighting: byte(0) });
}

const row = [
  [block('minecraft:chest', { 'minecraft:cardinal_direction': string('north') }),
    { id: string('Chest'), Items: compoundList([item('minecraft:diamond', 5, 0), item('minecraft:apple', 3, 7)]) }],
  [block('minecraft:chest', { 'minecraft:cardinal_direction': string('south') }),
    { id: string('Chest'), Items: compoundList([item('minecraft:stone', 64, 26)]) }],
  [block('minecraft:standing_sign', { ground_sign_direction: int(4) }),
    { id: string('Sign'), FrontText: signText('left out?'), BackText: signText(''), IsWaxed: byte(0) }],
  [block('minecraft:oak_hanging_sign', { attached_bit: byte(0), facing_direction: int(2), ground_sign_direction: int(0), hanging: byte(0) }),
    { id: string('HangingSign'), FrontText: signText('counted'), BackText: signText(''), IsWaxed: byte(0) }],
  [block('minecraft:command_block', { conditional_bit: byte(0), facing_direction: int(1) }),
    { id: string('CommandBlock'), Command: string('say kept'), CustomName: string(''), TickDelay: int(0), auto: byte(0) }],
  [block('minecraft:standing_banner', { ground_sign_direction: int(0) }),
    { id: string('Banner'), Base: int(4), Type: int(0) }],
  [block('minecraft:flower_pot', { update_bit: byte(0) }),
    { id: string('FlowerPot'), PlantBlock: compound(block('minecraft:red_flower', { flower_type: string('poppy') })) }],
];

function write(out) {
  const positionData = {};
  row.forEach(([, fields], x) => {
    positionData[x] = compound({ block_entity_data: compound({ ...fields, isMovable: byte(1), x: int(x), y: int(0), z: int(0) }) });
  });
  const indices = row.map((_, x) => x);
  const root = {
    type: 'compound',
    name: '',
    value: {
      format_version: int(1),
      size: intList([row.length, 1, 1]),
      structure: compound({
        block_indices: { type: 'list', value: { type: 'list', value: [{ type: 'int', value: indices }, { type: 'int', value: indices.map(() => -1) }] } },
        entities: compoundList([]),
        palette: compound({
          default: compound({
            block_palette: compoundList(row.map(([entry]) => entry)),
            block_position_data: compound(positionData),
          }),
        }),
      }),
      structure_world_origin: intList([0, 0, 0]),
    },
  };
  fs.writeFileSync(out, nbt.writeUncompressed(root, 'little'));
}

async function count(file) {
  const { parsed } = await nbt.parse(fs.readFileSync(file));
  const data = nbt.simplify(parsed).structure.palette.default.block_position_data || {};
  const ids = {};
  for (const holder of Object.values(data)) {
    const entity = holder.block_entity_data;
    if (entity) ids[entity.id] = (ids[entity.id] || 0) + 1;
  }
  process.stdout.write(JSON.stringify(ids));
}

const [mode, file] = process.argv.slice(2);
if (mode === 'write') write(file);
else count(file).catch((error) => { console.error(error); process.exit(1); });

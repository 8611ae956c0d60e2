// MCStructure files of add-on blocks through prismarine-nbt (not the library).
// write: a 3x1x2 box as a behaviour pack's structure holds it, two palm-leaf
//        states, a trunk, stone and air.
// read:  the primary-layer cells of every state, "name{sorted states}" -> cells,
//        each value as "type:value" so that a byte and an int differ.
// Usage: node addon_structure.js <node_modules> write|read <file>
'use strict';
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));
const { int, byte, string, compound, intList, compoundList } = require('../node/nbt_tags.js');

const VERSION = 18168865;
const entry = (name, states) => compound({ name: string(name), states: compound(states), version: int(VERSION) });
const palette = [
  entry('minecraft:air', {}),
  entry('mike:palm_leave', { persistent_bit: byte(1), facing: string('north'), age: int(3) }),
  entry('mike:palm_leave', { persistent_bit: byte(0), facing: string('east'), age: int(0) }),
  entry('mike:palm_trunk', {}),
  entry('minecraft:stone', {}),
];
// z fastest, then y, then x.
const primary = [1, 2, 3, 4, 1, 0];
const root = {
  type: 'compound',
  name: '',
  value: {
    format_version: int(1),
    size: intList([3, 1, 2]),
    structure: compound({
      block_indices: { type: 'list', value: { type: 'list', value: [
        { type: 'int', value: primary }, { type: 'int', value: primary.map(() => -1) }] } },
      entities: compoundList([]),
      palette: compound({ default: compound({ block_palette: compoundList(palette.map((e) => e.value)),
                                              block_position_data: compound({}) }) }),
    }),
    structure_world_origin: intList([0, 0, 0]),
  },
};

function cellsOf(file) {
  const structure = nbt.parseUncompressed(fs.readFileSync(file), 'little').value.structure.value;
  const entries = structure.palette.value.default.value.block_palette.value.value;
  const texts = entries.map((e) => {
    const states = Object.entries(e.states.value).sort(([a], [b]) => (a < b ? -1 : 1));
    return e.name.value + JSON.stringify(Object.fromEntries(states.map(([k, t]) => [k, `${t.type}:${t.value}`])));
  });
  const cells = {};
  for (const index of structure.block_indices.value.value[0].value) {
    const text = index >= 0 ? texts[index] : 'none';
    cells[text] = (cells[text] || 0) + 1;
  }
  return cells;
}

const [mode, file] = process.argv.slice(3);
if (mode === 'write') fs.writeFileSync(file, nbt.writeUncompressed(root, 'little'));
else process.stdout.write(JSON.stringify(cellsOf(file)));

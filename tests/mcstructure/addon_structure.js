// MCStructure files of add-on blocks through prismarine-nbt (not the library).
// write: a 3x1x2 box as a behaviour pack's structure holds it, two palm-leaf
//        states, a trunk, stone and air.
// write-mixed: a 7x1x3 box of 21 blocks, 15 of them add-on blocks (two
//        palm-leaf states with byte, int and string states, a stateless
//        foo:bar) among stone, glass and planks.
// write-string-state <file> <value>: one add-on block, mike:flag, whose
//        state "kind" is the string <value>.
// read:  the primary-layer cells of every state, "name{sorted states}" -> cells,
//        each value as "type:value" so that a byte and an int differ.
// Usage: node addon_structure.js <node_modules> write|read <file>
'use strict';
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));
const { int, byte, string } = require('../node/nbt_tags.js');
const { paletteEntry: entry, mcstructureDocument } = require('../node/mcstructure_document.js');
const palette = [
  entry('minecraft:air', {}),
  entry('mike:palm_leave', { persistent_bit: byte(1), facing: string('north'), age: int(3) }),
  entry('mike:palm_leave', { persistent_bit: byte(0), facing: string('east'), age: int(0) }),
  entry('mike:palm_trunk', {}),
  entry('minecraft:stone', {}),
];
const mixedPalette = [
  entry('mike:palm_leave', { persistent_bit: byte(1), facing: string('north'), age: int(3) }),
  entry('mike:palm_leave', { persistent_bit: byte(0), facing: string('east'), age: int(0) }),
  entry('foo:bar', {}),
  entry('minecraft:stone', {}),
  entry('minecraft:glass', {}),
  entry('minecraft:oak_planks', {}),
];

// One layer of blocks, the second empty.
const structureOf = (size, entries, primary) => mcstructureDocument(size, entries, primary, primary.map(() => -1));
const layouts = {
  write: structureOf([3, 1, 2], palette, [1, 2, 3, 4, 1, 0]),
  // 7 + 5 palm leaves, 3 foo:bar, 3 stone, 2 glass, 1 planks.
  'write-mixed': structureOf([7, 1, 3], mixedPalette,
    [0, 1, 2, 0, 3, 1, 0, 4, 0, 1, 2, 0, 5, 1, 0, 3, 0, 1, 2, 4, 3]),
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

const [mode, file, value] = process.argv.slice(3);
if (mode === 'write-string-state') {
  const flag = structureOf([1, 1, 1], [entry('mike:flag', { kind: string(value) })], [0]);
  fs.writeFileSync(file, nbt.writeUncompressed(flag, 'little'));
} else if (mode in layouts) fs.writeFileSync(file, nbt.writeUncompressed(layouts[mode], 'little'));
else process.stdout.write(JSON.stringify(cellsOf(file)));

'use strict';
// Prints the block palettes of MCStructure files as prismarine-nbt reads them:
//   node structure_palettes.js FILE...
// One JSON array of states: {"name", "states": {name: {"type", "value"}}, "version"},
// values as text, types by their NBT tag ("byte", "short", "int", "long", "string").
const fs = require('fs');
const path = require('path');
const nbt = require(path.join(__dirname, '..', 'node', 'node_modules', 'prismarine-nbt'));

function text_value(tag) {
  if (tag.type === 'long') return (BigInt(tag.value[0]) * 4294967296n + BigInt(tag.value[1] >>> 0)).toString();
  return String(tag.value);
}

const states = [];
for (const file of process.argv.slice(2)) {
  const root = nbt.parseUncompressed(fs.readFileSync(file), 'little');
  const palette = root.value.structure.value.palette.value.default.value.block_palette.value.value;
  for (const entry of palette) {
    const properties = {};
    for (const [name, tag] of Object.entries(entry.states ? entry.states.value : {})) {
      properties[name] = { type: tag.type, value: text_value(tag) };
    }
    states.push({ name: entry.name.value, states: properties, version: entry.version ? entry.version.value : 0 });
  }
}
process.stdout.write(`${JSON.stringify(states)}\n`);

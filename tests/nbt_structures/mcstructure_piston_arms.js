// Reads an MCStructure with prismarine-nbt, apart from our reader, and prints
// the state of each piston arm entity: {"x,y,z": State} at structure positions.
// Usage: node mcstructure_piston_arms.js <node_modules> <file.mcstructure>
'use strict';
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

const root = nbt.simplify(nbt.parseUncompressed(fs.readFileSync(process.argv[3]), 'little'));
const [, sy, sz] = root.size;
const positionData = root.structure.palette.default.block_position_data || {};
const arms = {};
for (const [index, entry] of Object.entries(positionData)) {
  const entity = entry.block_entity_data;
  if (!entity || entity.id !== 'PistonArm') continue;
  const i = Number(index);
  arms[[Math.floor(i / (sy * sz)), Math.floor(i / sz) % sy, i % sz].join(',')] = entity.State;
}
process.stdout.write(JSON.stringify(arms));

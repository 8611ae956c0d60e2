// Reads an MCStructure with prismarine-nbt, apart from our reader, and prints
// the Java half each chest of it must be written as: {"x,y,z": "left" |
// "right" | "single"} at structure positions. A chest whose entity names a
// partner (pairx, pairz) beside it, of the same block and facing, is a left
// half when the partner lies a quarter turn clockwise of its facing (seen
// from above), else a right half; any other chest is single.
// Usage: node mcstructure_chest_halves.js <node_modules> <file.mcstructure>
'use strict';
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

const STEPS = { north: [0, -1], south: [0, 1], west: [-1, 0], east: [1, 0] };
// The old facing_direction numbers: 2 north, 3 south, 4 west, 5 east.
const OLD_FACINGS = { 2: 'north', 3: 'south', 4: 'west', 5: 'east' };
const CHESTS = ['minecraft:chest', 'minecraft:trapped_chest'];

function facingOf(block) {
  const states = block.states;
  if (states['minecraft:cardinal_direction'] !== undefined) return states['minecraft:cardinal_direction'];
  return OLD_FACINGS[states.facing_direction];
}

(async () => {
  const { parsed } = await nbt.parse(fs.readFileSync(process.argv[3]), 'little');
  const root = nbt.simplify(parsed);
  const [sx, sy, sz] = root.size;
  const palette = root.structure.palette.default;
  const indices = root.structure.block_indices[0];
  const blockAt = (x, y, z) => {
    if (x < 0 || y < 0 || z < 0 || x >= sx || y >= sy || z >= sz) return null;
    const index = indices[(x * sy + y) * sz + z];
    return index < 0 ? null : palette.block_palette[index];
  };
  const halves = {};
  for (let x = 0; x < sx; ++x)
    for (let y = 0; y < sy; ++y)
      for (let z = 0; z < sz; ++z) {
        const block = blockAt(x, y, z);
        if (!block || !CHESTS.includes(block.name)) continue;
        const entry = palette.block_position_data[String((x * sy + y) * sz + z)];
        const entity = entry && entry.block_entity_data;
        let half = 'single';
        const facing = facingOf(block);
        if (entity && entity.pairx !== undefined && entity.pairz !== undefined && STEPS[facing]) {
          const dx = entity.pairx - entity.x, dz = entity.pairz - entity.z;
          const [fx, fz] = STEPS[facing];
          const [cx, cz] = [-fz, fx];  // a quarter turn clockwise
          const partner = blockAt(x + dx, y, z + dz);
          const matches = partner && partner.name === block.name && facingOf(partner) === facing;
          if (matches && dx === cx && dz === cz) half = 'left';
          if (matches && dx === -cx && dz === -cz) half = 'right';
        }
        halves[[x, y, z].join(',')] = half;
      }
  process.stdout.write(JSON.stringify(halves));
})();

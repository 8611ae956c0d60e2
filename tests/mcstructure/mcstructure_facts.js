// Facts of MCStructure files from prismarine-nbt, an independent reader:
// size, non-air primary blocks, second-layer blocks, palette length, block
// entities, and the name and full state of the primary block at every index.
// Keyed by file. Usage: node mcstructure_facts.js <node_modules> <file>...
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

function facts(file) {
  const root = nbt.simplify(nbt.parseUncompressed(fs.readFileSync(file), 'little'));
  const palette = root.structure.palette.default.block_palette;
  const [primary, secondary] = root.structure.block_indices;
  const inPalette = (p) => p >= 0 && p < palette.length;
  const names = primary.map((p) => (inPalette(p) ? palette[p].name : 'none'));
  const states = primary.map((p) => (inPalette(p) ? palette[p].name + JSON.stringify(palette[p].states) : 'none'));
  const positionData = root.structure.palette.default.block_position_data || {};
  return {
    size: root.size,
    nonAir: names.filter((n) => n !== 'none' && n !== 'minecraft:air').length,
    secondLayer: secondary.filter((p) => p >= 0 && p < palette.length && palette[p].name !== 'minecraft:air').length,
    palette: palette.length,
    blockEntities: Object.values(positionData).filter((e) => e.block_entity_data !== undefined).length,
    entities: (root.structure.entities || []).length,
    names,
    states,
  };
}

const out = {};
for (const file of process.argv.slice(3)) out[file] = facts(file);
process.stdout.write(JSON.stringify(out));

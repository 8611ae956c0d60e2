// Turns the layer-0 blocks of real MCStructure files into CovStructure (each
// palette form) and BDS files, with the expected block names per position,
// and writes BDS and NexusNP files from the Bedrock legacy id table.
// Usage: node real_blocks.js <fixtures/mcstructure> <output folder>
'use strict';
const fs = require('fs');
const path = require('path');
const nbt = require('prismarine-nbt');
const { encode } = require('@msgpack/msgpack');

const [source, out] = process.argv.slice(2);

function layout(file) {
  const parsed = nbt.parseUncompressed(fs.readFileSync(file), 'little');
  const root = nbt.simplify(parsed);
  const [sx, sy, sz] = root.size;
  const palette = root.structure.palette.default.block_palette;
  const layers = root.structure.block_indices;
  // MCStructure orders z fastest, then y, then x; CovStructure x, then z, then y.
  const reorder = (layer) => {
    const cov = new Array(sx * sy * sz);
    for (let x = 0; x < sx; x++)
      for (let y = 0; y < sy; y++)
        for (let z = 0; z < sz; z++) cov[x + sx * (z + sz * y)] = layer[(x * sy + y) * sz + z];
    return cov;
  };
  return { size: [sx, sy, sz], palette, layers: layers.map(reorder), root };
}

function expected(l) {
  const [sx, , sz] = l.size;
  const blocks = [];
  l.layers[0].forEach((index, n) => {
    if (index < 0 || l.palette[index].name === 'minecraft:air') return;
    blocks.push([n % sx, Math.floor(n / (sx * sz)), Math.floor(n / sx) % sz, l.palette[index].name]);
  });
  return blocks;
}

function countReferences(l, layer) {
  return layer.filter((i) => i >= 0 && l.palette[i].name !== 'minecraft:air').length;
}

const entry = (p) => ({ name: p.name, states: p.states, version: p.version });
for (const base of ['barrel', 'cmdblock', 'waterlogged', 'structura-chests', 'structura-signs', 'nucleation-8-bit_alu']) {
  const l = layout(path.join(source, `${base}.mcstructure`));
  const blocks = expected(l);
  const write = (suffix, value) => fs.writeFileSync(path.join(out, `${base}.${suffix}`), value);
  write('entries.covstructure', JSON.stringify({ size: l.size, structure: { palette: l.palette.map(entry), block_indices: l.layers[0] } }));
  // The game's own layout: both layers and the named sub-palette.
  write('named.covstructure', JSON.stringify({
    format_version: 1, size: l.size,
    structure: { block_indices: l.layers, entities: [], palette: { default: { block_palette: l.palette.map(entry), block_position_data: {} } } },
    structure_world_origin: [0, 0, 0],
  }));
  const keyed = {};
  l.palette.forEach((p, i) => { keyed[`block_${String(i).padStart(4, '0')}`] = entry(p); });
  write('keyed.covstructure', JSON.stringify({ dimensions: l.size, structure: { palette: keyed, blocks: l.layers[0] } }));
  write('bds', encode([blocks.map(([x, y, z, name]) => [name, x, y, z, null, false])]));
  // Every form counts the first layer: the named form's second layer follows
  // it past the volume, where a reference names no cell and counts nothing.
  const count = countReferences(l, l.layers[0]);
  write('expected.json', JSON.stringify({
    size: l.size, blocks,
    counts: { entries: count, named: count, keyed: count },
  }));
}

// The legacy table: names and data values, one block per entry along x.
const legacy = require('minecraft-data/minecraft-data/data/bedrock/common/legacy.json').blocks;
const entries = Object.entries(legacy)
  .map(([key, text]) => ({ data: Number(key.split(':')[1]), name: text.split('[')[0] }))
  // The Education Edition's two-colour torches have no legacy rows in the
  // mapping assets (they know only the split colored_torch_<colour> names).
  .filter((e) => e.name !== 'minecraft:air' && !e.name.startsWith('minecraft:colored_torch_'));
fs.writeFileSync(path.join(out, 'legacy.np'), encode([entries.map((e, x) => [e.name, x, 0, 0, e.data]), {}]));
fs.writeFileSync(path.join(out, 'legacy.bds'), encode([entries.map((e, x) => [e.name, x, 0, 0, e.data, false])]));
fs.writeFileSync(path.join(out, 'legacy.json'), JSON.stringify(entries.length));
// A few common legacy blocks, for conversions that must keep every block.
const common = [['minecraft:stone', 1], ['minecraft:wool', 14], ['minecraft:planks', 2], ['minecraft:dirt', 0]];
fs.writeFileSync(path.join(out, 'common.np'), encode([common.map(([name, data], i) => [name, i, 64, -i, data]), []]));

'use strict';
// A Sponge schematic (version 2) of Java block texts, written with prismarine-nbt
// for the scripts that build test files by hand.
const zlib = require('zlib');
const { int, short, compound } = require('./nbt_tags.js');

function varints(values) {
  const bytes = [];
  for (let v of values) {
    while (v >= 0x80) { bytes.push((v & 0x7f) | 0x80); v >>>= 7; }
    bytes.push(v);
  }
  return bytes.map((b) => (b > 127 ? b - 256 : b));
}

// The gzipped file of `cells` ({x, y, z, java}) in a box of `size` ([x, y, z]); air elsewhere.
function spongeSchemV2(nbt, size, cells) {
  const [sx, sy, sz] = size;
  const palette = { 'minecraft:air': 0 };
  const data = new Array(sx * sy * sz).fill(0);
  for (const cell of cells) {
    if (!(cell.java in palette)) palette[cell.java] = Object.keys(palette).length;
    data[(cell.y * sz + cell.z) * sx + cell.x] = palette[cell.java];
  }
  const root = {
    type: 'compound',
    name: 'Schematic',
    value: {
      Version: int(2),
      DataVersion: int(3953),
      Width: short(sx),
      Height: short(sy),
      Length: short(sz),
      PaletteMax: int(Object.keys(palette).length),
      Palette: compound(Object.fromEntries(Object.entries(palette).map(([k, v]) => [k, int(v)]))),
      BlockData: { type: 'byteArray', value: varints(data) },
    },
  };
  return zlib.gzipSync(nbt.writeUncompressed(root, 'big'));
}

module.exports = { spongeSchemV2 };

'use strict';
// The cells of a one-row file along x (height and length 1), read by
// prismarine-nbt alone: for an MCStructure file each cell's block name and
// states and its block entity; for a Sponge Schem file each
// cell's palette text (version 2 or 3); for a Litematic file each cell's
// palette entry as a text name[key=value,...], keys sorted. One JSON list, by x.
// Usage: node row_cells.js <node_modules> mcstructure|schem|litematic <file>
const path = require('path');
const fs = require('fs');
const zlib = require('zlib');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

function mcstructureCells(bytes) {
  const root = nbt.simplify(nbt.parseUncompressed(bytes, 'little'));
  const palette = root.structure.palette.default;
  const entities = palette.block_position_data || {};
  return root.structure.block_indices[0].map((index, x) => ({
    name: index < 0 ? 'none' : palette.block_palette[index].name,
    states: index < 0 ? {} : palette.block_palette[index].states,
    entity: entities[String(x)] ? entities[String(x)].block_entity_data : null,
  }));
}

// BlockData: one varint palette index per cell.
function varints(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length;) {
    let value = 0;
    for (let shift = 0; ; shift += 7) {
      const byte = bytes[i++] & 0xff;
      value |= (byte & 0x7f) << shift;
      if ((byte & 0x80) === 0) break;
    }
    out.push(value);
  }
  return out;
}

// Version 3 nests the palette and data in Schematic.Blocks; version 2 keeps them at the root.
function schemCells(bytes) {
  const root = nbt.simplify(nbt.parseUncompressed(zlib.gunzipSync(bytes), 'big'));
  const blocks = root.Schematic ? root.Schematic.Blocks : { Palette: root.Palette, Data: root.BlockData };
  const textOf = [];
  for (const [text, index] of Object.entries(blocks.Palette)) textOf[index] = text;
  return varints(blocks.Data).map((index) => textOf[index]);
}

function litematicText(entry) {
  const properties = Object.entries(entry.Properties || {}).sort(([a], [b]) => (a < b ? -1 : 1));
  if (properties.length === 0) return entry.Name;
  return `${entry.Name}[${properties.map(([key, value]) => `${key}=${value}`).join(',')}]`;
}

// The first region's cells along x; its indices packed end to end across
// longs, of the fewest bits that hold the palette (at least two).
function litematicCells(bytes) {
  const root = nbt.parseUncompressed(zlib.gunzipSync(bytes), 'big');
  const region = Object.values(root.value.Regions.value)[0].value;
  const palette = nbt.simplify(region.BlockStatePalette).map(litematicText);
  const width = Math.max(2, (palette.length - 1).toString(2).length);
  const longs = region.BlockStates.value.map(([high, low]) =>
    (BigInt.asUintN(32, BigInt(high)) << 32n) | BigInt.asUintN(32, BigInt(low)));
  const count = Math.abs(region.Size.value.x.value);
  const cells = [];
  for (let i = 0; i < count; ++i) {
    const bit = BigInt(i * width);
    const word = Number(bit / 64n);
    const shift = bit % 64n;
    let value = longs[word] >> shift;
    if (shift + BigInt(width) > 64n) value |= longs[word + 1] << (64n - shift);
    cells.push(palette[Number(value & ((1n << BigInt(width)) - 1n))]);
  }
  return cells;
}

const readers = { mcstructure: mcstructureCells, schem: schemCells, litematic: litematicCells };
const [kind, file] = process.argv.slice(3);
process.stdout.write(JSON.stringify(readers[kind](fs.readFileSync(file))));

// Reads an MCEdit Schematic with prismarine-nbt, apart from our reader, and
// prints its sizes and its Blocks and Data arrays as unsigned bytes:
// {"size": [width, height, length], "blocks": [...], "data": [...]}.
// Usage: node schematic_arrays.js <node_modules> <file.schematic>
'use strict';
const path = require('path');
const fs = require('fs');
const zlib = require('zlib');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

const root = nbt.simplify(nbt.parseUncompressed(zlib.gunzipSync(fs.readFileSync(process.argv[3])), 'big'));
const bytes = (array) => Array.from(array, (value) => value & 0xff);
process.stdout.write(JSON.stringify({
  size: [root.Width, root.Height, root.Length],
  blocks: bytes(root.Blocks),
  data: bytes(root.Data),
}));

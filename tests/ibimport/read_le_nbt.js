// Reads little-endian NBT with prismarine-nbt, an independent reader, and
// prints each compound's simplified JSON on one line.
// Usage: node read_le_nbt.js <node_modules> <hex>...
const path = require('path');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

for (const hex of process.argv.slice(3)) {
  const parsed = nbt.parseUncompressed(Buffer.from(hex, 'hex'), 'little');
  console.log(JSON.stringify(nbt.simplify(parsed)));
}

'use strict';
// The AxiomBP container and its index packing, written field by field for the
// scripts that build blueprints by hand (the block data's NBT by prismarine-nbt).
const MAGIC = 0x0ae5bb36;

// A 64-bit value as prismarine-nbt writes a long: [high, low] signed 32-bit halves.
const long = (big) => [Number(BigInt.asIntN(32, big >> 32n)), Number(BigInt.asIntN(32, big & 0xffffffffn))];

// Indices packed as the format packs them: at least four bits, whole indices per long.
function pack(indices, paletteSize) {
  const width = Math.max(4, paletteSize <= 1 ? 0 : (paletteSize - 1).toString(2).length);
  const perLong = Math.floor(64 / width);
  const longs = [];
  for (let i = 0; i < indices.length; i += perLong) {
    let value = 0n;
    for (let j = 0; j < perLong && i + j < indices.length; ++j) value |= BigInt(indices[i + j]) << BigInt(width * j);
    longs.push(value);
  }
  return longs;
}

function u32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(value >>> 0);
  return b;
}

// Magic, metadata, thumbnail and the (gzipped) block data, each but the magic after its length.
function container({ metadata = Buffer.from([10, 0, 0, 0]), thumbnail = Buffer.alloc(0), data, dataLength, magic = MAGIC }) {
  return Buffer.concat([u32(magic), u32(metadata.length), metadata, u32(thumbnail.length), thumbnail,
    u32(dataLength === undefined ? data.length : dataLength), data]);
}

module.exports = { MAGIC, long, pack, u32, container };

// Reads a blueprint independently: the container by hand, metadata and
// block data with prismarine-nbt (gunzipped by Node's zlib), and prints what
// the tests check as JSON.
//
// Usage: node read_blueprint.js <file.bp>
'use strict';
const fs = require('fs');
const zlib = require('zlib');
const nbt = require('prismarine-nbt');

// Cells of a region whose palette entry says waterlogged=true, its indices
// unpacked as the format packs them (at least four bits, whole indices per long).
function waterloggedCells(region) {
  const wet = region.palette.map((p) => p.properties !== null && p.properties.waterlogged === 'string:true');
  const width = BigInt(Math.max(4, (region.palette.length - 1).toString(2).length));
  const perLong = 64n / width;
  const mask = (1n << width) - 1n;
  let cells = 0;
  for (let k = 0n; k < 4096n; ++k) {
    const packed = BigInt(region.longs[Number(k / perLong)]);
    if (wet[Number((packed >> (width * (k % perLong))) & mask)]) ++cells;
  }
  return cells;
}

async function main() {
  const bytes = fs.readFileSync(process.argv[2]);
  let at = 0;
  const u32 = () => { const v = bytes.readUInt32BE(at); at += 4; return v; };
  const magic = u32();
  const metadataLength = u32();
  const metadataBytes = bytes.subarray(at, at + metadataLength);
  at += metadataLength;
  const thumbnailLength = u32();
  at += thumbnailLength;
  const dataLength = u32();
  const data = zlib.gunzipSync(bytes.subarray(at, at + dataLength));
  const metadata = (await nbt.parse(metadataBytes, 'big')).parsed;
  const root = (await nbt.parse(data, 'big')).parsed;
  const regions = root.value.BlockRegion.value.value.map((r) => ({
    x: r.X.value, y: r.Y.value, z: r.Z.value,
    palette: r.BlockStates.value.palette.value.value.map((p) => ({
      name: p.Name.value,
      properties: p.Properties ? Object.fromEntries(Object.entries(p.Properties.value).map(([k, v]) => [k, v.type + ':' + v.value])) : null,
    })),
    longs: r.BlockStates.value.data.value.map(([hi, lo]) => ((BigInt(hi) << 32n) | BigInt(lo >>> 0)).toString()),
    keys: Object.keys(r),
  }));
  console.log(JSON.stringify({
    magic, thumbnailLength, fileLength: bytes.length, end: at + dataLength,
    waterloggedCells: regions.reduce((sum, r) => sum + waterloggedCells(r), 0),
    metadataKeys: Object.keys(metadata.value),
    metadata: Object.fromEntries(Object.entries(metadata.value).map(([k, v]) => [k, { type: v.type, value: v.value }])),
    rootKeys: Object.keys(root.value),
    dataVersion: root.value.DataVersion.value,
    regions,
  }));
}
main().catch((e) => { console.error(e); process.exit(1); });

// Reads our little-endian NBT bytes with prismarine-nbt and parses the same SNBT
// text with mojangson; prints "same" when both typed trees agree.
const path = process.argv[4] + '/';
const nbt = require(path + 'prismarine-nbt');
const mojangson = require(path + 'mojangson');
const fs = require('fs');
function norm(tag) {
  const t = tag.type;
  if (t === 'compound') { const o = {}; for (const k of Object.keys(tag.value).sort()) o[k] = norm(tag.value[k]); return {t, v: o}; }
  if (t === 'list') { const items = tag.value.value || []; const et = items.length ? tag.value.type : 'end'; return {t, et, v: items.map(v => norm({type: et, value: v}))}; }
  if (t === 'long') return {t, v: longText(tag.value)};
  if (t === 'longArray') return {t, v: arrayItems(tag.value).map(longText)};
  if (t === 'byteArray' || t === 'intArray') return {t, v: arrayItems(tag.value).map(Number)};
  if (t === 'float') return {t, v: Math.fround(tag.value)};
  return {t, v: tag.value};
}
// prismarine-nbt holds typed arrays as plain arrays, mojangson as {type, value}.
function arrayItems(value) { return Array.isArray(value) ? value : value.value; }
function longText(v) {
  if (Array.isArray(v)) return ((BigInt(v[0]) << 32n) + BigInt(v[1] >>> 0)).toString();
  return BigInt(v).toString();
}
const text = fs.readFileSync(process.argv[2], 'utf8');
const bytes = fs.readFileSync(process.argv[3]);
const ours = nbt.parseUncompressed(bytes, 'little');
const theirs = mojangson.parse(text);
const a = JSON.stringify(norm(ours)), b = JSON.stringify(norm(theirs));
if (a === b) { console.log('same'); } else { console.log('ours   ' + a); console.log('theirs ' + b); }

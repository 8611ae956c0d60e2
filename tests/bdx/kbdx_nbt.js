// Little-endian NBT written by prismarine-nbt, an independent writer: each
// argument is a JSON compound in prismarine-nbt's typed form; the keys are
// written in byte order, as the game's files and our library order them.
// Prints one hex line per argument. Usage: node kbdx_nbt.js <node_modules> <json>...
const path = require('path');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

function sorted(tag) {
  if (tag.type === 'compound') {
    const value = {};
    for (const key of Object.keys(tag.value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))) {
      value[key] = sorted(tag.value[key]);
    }
    return { type: 'compound', value };
  }
  if (tag.type === 'list' && tag.value.type === 'compound') {
    return { type: 'list', value: { type: 'compound', value: tag.value.value.map((c) => sorted({ type: 'compound', value: c }).value) } };
  }
  return tag;
}

for (const text of process.argv.slice(3)) {
  const root = sorted({ type: 'compound', value: JSON.parse(text) });
  const bytes = nbt.writeUncompressed({ type: 'compound', name: '', value: root.value }, 'little');
  console.log(bytes.toString('hex'));
}

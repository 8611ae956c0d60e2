// The layout prismarine-nbt, an independent NBT reader, finds in Litematic
// files: tag names in file order, tag types, the palette with its property
// types and the word count. Keyed by file.
// Usage: node prismarine_layout.js <node_modules> <file>...
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

function layout(tag) {
  if (tag.type === 'compound') {
    return { type: 'compound', children: Object.entries(tag.value).map(([name, child]) => [name, layout(child)]) };
  }
  if (tag.type === 'list') return { type: 'list', element: tag.value.type, count: tag.value.value.length };
  if (tag.type === 'longArray') return { type: 'longArray', count: tag.value.length };
  return { type: tag.type, value: tag.value };
}

async function main() {
  const out = {};
  for (const file of process.argv.slice(3)) {
    const { parsed } = await nbt.parse(fs.readFileSync(file));
    const region = Object.values(parsed.value.Regions.value)[0].value;
    const palette = region.BlockStatePalette.value.value.map((entry) => ({
      name: entry.Name.value,
      properties: entry.Properties
        ? Object.entries(entry.Properties.value).map(([key, value]) => [key, value.type, value.value])
        : [],
    }));
    out[file] = { name: parsed.name, layout: layout(parsed), palette };
  }
  process.stdout.write(JSON.stringify(out));
}
main().catch((e) => {
  console.error(e);
  process.exit(1);
});

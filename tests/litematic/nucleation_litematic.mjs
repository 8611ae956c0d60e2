// nucleation, an independent Litematic reader and writer, as a cross-check.
// Usage: node nucleation_litematic.mjs <node_modules> blocks <file>...
//          prints {file: {size, blocks}}: every position of the bounding box,
//          y outer, then z, x fastest, as name[key=value,...] with sorted keys;
//        node nucleation_litematic.mjs <node_modules> convert <in> <out.litematic>
//          writes nucleation's Litematic of any file it reads.
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

const [modules, mode, ...files] = process.argv.slice(2);
const { Schematic } = await import(pathToFileURL(path.join(modules, 'nucleation', 'index.mjs')).href);

function stateText(state) {
  const properties = JSON.parse(state.propertiesJson() || '{}');
  const keys = Object.keys(properties).sort();
  if (keys.length === 0) return state.name();
  return state.name() + '[' + keys.map((k) => k + '=' + properties[k]).join(',') + ']';
}

function blocks(file) {
  const schematic = Schematic.fromLitematic(Array.from(fs.readFileSync(file)));
  const [x0, y0, z0, x1, y1, z1] = JSON.parse(schematic.boundingBoxJson());
  const out = [];
  for (let y = y0; y <= y1; ++y)
    for (let z = z0; z <= z1; ++z)
      for (let x = x0; x <= x1; ++x) {
        const state = schematic.getBlock(x, y, z);
        out.push(state ? stateText(state) : 'minecraft:air');
      }
  return { size: [x1 - x0 + 1, y1 - y0 + 1, z1 - z0 + 1], blocks: out };
}

if (mode === 'convert') {
  const schematic = Schematic.fromData(Array.from(fs.readFileSync(files[0])));
  fs.writeFileSync(files[1], Buffer.from(schematic.toLitematicB64(), 'base64'));
} else {
  const out = {};
  for (const file of files) out[file] = blocks(file);
  process.stdout.write(JSON.stringify(out));
}

// The block name nucleation, an independent reader, gives at every position
// of MCStructure files, in the files' index order (x, then y, z fastest),
// keyed by file name. Usage: node nucleation_names.mjs <node_modules> <file>...
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

const { Schematic } = await import(pathToFileURL(path.join(process.argv[2], 'nucleation', 'index.mjs')).href);
const out = {};
for (const file of process.argv.slice(3)) {
  const schematic = Schematic.fromMcstructure(Array.from(fs.readFileSync(file)));
  const size = schematic.dimensions();
  const names = [];
  for (let x = 0; x < size.x; ++x)
    for (let y = 0; y < size.y; ++y)
      for (let z = 0; z < size.z; ++z) names.push(schematic.getBlockName(x, y, z));
  out[file] = { size: [size.x, size.y, size.z], names };
}
process.stdout.write(JSON.stringify(out));

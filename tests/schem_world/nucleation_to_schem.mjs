// nucleation, an independent reader and writer, turns any file it reads into
// a Sponge schematic (its own choice of version).
// Usage: node nucleation_to_schem.mjs <node_modules> <in> <out.schem>
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

const [modules, input, output] = process.argv.slice(2);
const { Schematic } = await import(pathToFileURL(path.join(modules, 'nucleation', 'index.mjs')).href);
const schematic = Schematic.fromData(Array.from(fs.readFileSync(input)));
fs.writeFileSync(output, Buffer.from(schematic.toSchematicB64(), 'base64'));

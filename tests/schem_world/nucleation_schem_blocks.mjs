// Prints, for every position of a Sponge schematic in Schem order (x fastest,
// then z, then y), the block nucleation reads there as its name followed by
// its properties in name order: "minecraft:oak_stairs[facing=east,half=top]".
// Usage: node nucleation_schem_blocks.mjs <node_modules> <file>
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

const { Schematic } = await import(pathToFileURL(path.join(process.argv[2], 'nucleation', 'index.mjs')).href);
const schematic = Schematic.fromData(Array.from(fs.readFileSync(process.argv[3])));
const [minX, minY, minZ, maxX, maxY, maxZ] = JSON.parse(schematic.boundingBoxJson());
const lines = [`${maxX - minX + 1} ${maxY - minY + 1} ${maxZ - minZ + 1}`];
for (let y = minY; y <= maxY; ++y)
  for (let z = minZ; z <= maxZ; ++z)
    for (let x = minX; x <= maxX; ++x) {
      const block = schematic.getBlock(x, y, z);
      const properties = Object.entries(JSON.parse(block.propertiesJson()))
        .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
        .map(([key, value]) => `${key}=${value}`);
      lines.push(properties.length ? `${block.name()}[${properties.join(',')}]` : block.name());
    }
process.stdout.write(lines.join('\n') + '\n');

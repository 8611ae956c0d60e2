// Prints, for every position of a Schem file in Schem order (x fastest, then
// z, then y), the palette text its BlockData names there and the block name
// prismarine-schematic gives it, separated by a blank.
const fs = require('fs')
const zlib = require('zlib')
const nbt = require('prismarine-nbt')
const { Schematic } = require('prismarine-schematic')
const { Vec3 } = require('vec3')

async function main () {
  const bytes = fs.readFileSync(process.argv[2])
  const schem = await Schematic.read(bytes)
  const root = nbt.simplify(await nbt.parse(zlib.gunzipSync(bytes)).then(r => r.parsed))
  const textOf = []
  for (const [text, index] of Object.entries(root.Palette)) textOf[index] = text
  const out = []
  const size = schem.size
  for (let y = 0; y < size.y; y++) {
    for (let z = 0; z < size.z; z++) {
      for (let x = 0; x < size.x; x++) {
        const index = schem.blocks[(y * size.z + z) * size.x + x]
        out.push(textOf[index] + ' ' + schem.getBlock(schem.start().plus(new Vec3(x, y, z))).name)
      }
    }
  }
  process.stdout.write(out.join('\n') + '\n')
}

main().catch(e => { console.error(e); process.exit(1) })

// Independent check of our NBT files with prismarine-nbt.
//   node prismarine_check.js sample DIR   - DIR holds sample_big.nbt, sample_little.nbt and
//       sample_big.nbt.gz written by us from the shared sample document; checks decoded
//       values and writes them back as their_big.nbt / their_little.nbt.
//   node prismarine_check.js same A B ORDER - A and B (gzip or plain) decode to the same tree.
const fs = require('fs')
const path = require('path')
const assert = require('assert')
const nbt = require('prismarine-nbt')

// Compounds as sorted [key, value] pairs, so that member order does not matter.
function canonical (node) {
  if (node === null || typeof node !== 'object') return node
  if (Array.isArray(node)) return node.map(canonical)
  if (node.type === 'compound') {
    return ['compound', Object.keys(node.value).sort().map(k => [k, canonical(node.value[k])])]
  }
  if (node.type === 'list') {
    const inner = node.value
    return ['list', inner.type, canonical(inner.value)]
  }
  return [node.type, canonical(node.value)]
}

async function parseFile (file, order) {
  let data = fs.readFileSync(file)
  if (data[0] === 0x1f && data[1] === 0x8b) data = require('zlib').gunzipSync(data)
  return nbt.parseUncompressed(data, order)
}

function checkSample (root) {
  assert.strictEqual(root.name, 'root')
  const v = root.value
  assert.deepStrictEqual(v.byte, { type: 'byte', value: -128 })
  assert.deepStrictEqual(v.short, { type: 'short', value: 32767 })
  assert.deepStrictEqual(v.int, { type: 'int', value: -2147483648 })
  assert.strictEqual(v.long.type, 'long')
  assert.deepStrictEqual(Array.from(v.long.value), [0x01020304, 0x05060708])
  assert.deepStrictEqual(v.float, { type: 'float', value: 3.5 })
  assert.deepStrictEqual(v.double, { type: 'double', value: -0.125 })
  assert.deepStrictEqual(v.string, { type: 'string', value: 'héllo 世界' })
  assert.deepStrictEqual(v.bytes, { type: 'byteArray', value: [-1, 0, 1, 127, -128] })
  assert.deepStrictEqual(v.ints, { type: 'intArray', value: [-2147483648, 0, 0x7F00FF01] })
  assert.strictEqual(v.longs.type, 'longArray')
  assert.deepStrictEqual(v.longs.value.map(x => Array.from(x)), [[0x7FFFFFFF, -1], [-1, -2], [0x11223344, 0x55667788]])
  assert.strictEqual(v.items.value.type, 'compound')
  assert.deepStrictEqual(v.items.value.value[1].name, { type: 'string', value: '方块' })
  assert.deepStrictEqual(v.nested.value.value[0], { type: 'int', value: [1, 2, 3] })
  assert.deepStrictEqual(v.doubles.value, { type: 'double', value: [1, -2.5] })
  assert.deepStrictEqual(v.empty_list.value, { type: 'end', value: [] })
  assert.deepStrictEqual(v.deep.value.deeper.value.deepest, { type: 'longArray', value: [] })
  assert.deepStrictEqual(Object.keys(v), Object.keys(v).slice().sort(), 'members in name order')
}

async function main () {
  const [mode, a, b, order] = process.argv.slice(2)
  if (mode === 'sample') {
    for (const o of ['big', 'little']) {
      const root = await parseFile(path.join(a, `sample_${o}.nbt`), o)
      checkSample(root)
      fs.writeFileSync(path.join(a, `their_${o}.nbt`), nbt.writeUncompressed(root, o))
    }
    checkSample(await parseFile(path.join(a, 'sample_big.nbt.gz'), 'big'))
  } else if (mode === 'same') {
    const left = canonical(await parseFile(a, order))
    const right = canonical(await parseFile(b, order))
    assert.deepStrictEqual(right, left)
  } else {
    throw new Error('unknown mode ' + mode)
  }
}

main().then(() => process.exit(0), e => { console.error(e.message); process.exit(1) })

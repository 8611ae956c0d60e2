// Turns the first-layer blocks of real MCStructure files into FuHong documents
// of every version, written independently of the library: Bedrock names with
// state lists, extras from the block entities, version 5 enciphered here.
// Usage: node mcstructure_documents.js <fixtures/mcstructure> <output folder>
// Writes <base>.v1.json ... <base>.v4.json, <base>.v1whole.json, <base>.v5.fhbuild and <base>.expected.json.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const nbt = require('prismarine-nbt');

const [source, out] = process.argv.slice(2);
// Absolute position of the structure's corner; version 3 splits it into chunk origins.
const ORIGIN = [100, -60, -7];
const CHUNK_ORIGIN = [96, -16];
const KEY = [0x4b, 0x6f, 0x72, 0x76, 0x65, 0x6c, 0x46, 0x48, 0x76, 0x35, 0x21];

// Rune i becomes (p XOR K[i mod 11]) + i mod 3; the runes go out as UTF-8 inside one zlib stream.
function encipher(text) {
  const runes = [];
  let i = 0;
  for (const ch of text) {
    runes.push(String.fromCodePoint((ch.codePointAt(0) ^ KEY[i % 11]) + (i % 3)));
    i++;
  }
  return zlib.deflateSync(Buffer.from(runes.join(''), 'utf8'));
}

// A state value as a FuHong state list spells it: bytes as true/false.
function stateText(tag) {
  if (tag.type === 'byte') return tag.value ? 'true' : 'false';
  return String(tag.value);
}

function blocksOf(file) {
  const root = nbt.parseUncompressed(fs.readFileSync(file), 'little').value;
  const [sx, sy, sz] = root.size.value.value;
  const structure = root.structure.value;
  const layer = structure.block_indices.value.value[0].value;
  const palette = structure.palette.value.default.value;
  const states = palette.block_palette.value.value;
  const entities = palette.block_position_data.value;
  const blocks = [];
  let n = 0;
  // MCStructure orders z fastest, then y, then x.
  for (let x = 0; x < sx; x++) {
    for (let y = 0; y < sy; y++) {
      for (let z = 0; z < sz; z++, n++) {
        const index = layer[n];
        if (index < 0) continue;
        const entry = states[index];
        const name = entry.name.value;
        if (name === 'minecraft:air') continue;
        const pairs = Object.entries(entry.states.value).sort(([a], [b]) => (a < b ? -1 : 1));
        const entity = entities[String(n)] ? nbt.simplify(entities[String(n)]).block_entity_data : null;
        blocks.push({
          pos: [x, y, z], name,
          pairs: pairs.map(([k, tag]) => [k, stateText(tag)]),
          // What the registry keeps: every value as its text, bytes as 0/1.
          states: Object.fromEntries(pairs.map(([k, tag]) => [k, String(tag.value)])),
          entity,
        });
      }
    }
  }
  return blocks;
}

const text = (b) => (b.pairs.length ? `${b.name}[${b.pairs.map(([k, v]) => `${k}=${v}`).join(',')}]` : b.name);
const absolute = (b) => b.pos.map((v, i) => v + ORIGIN[i]);
const commandOf = (e) => [e.Command, e.TickDelay, e.auto, e.CustomName];
const itemArrays = (e) => e.Items.map((i) => [i.Name, i.Damage, i.Count, i.Slot]);
const itemObjects = (e) => e.Items.map((i) => ({ Name: i.Name, Damage: i.Damage, Count: i.Count, Slot: i.Slot }));

function v1(blocks) {
  return blocks.map((b) => {
    const [x, y, z] = absolute(b);
    return { name: text(b), x: [x], y, z: String(z) };
  });
}

function v2(blocks) {
  const entries = blocks.map((b) => {
    const [x, y, z] = absolute(b);
    const entry = { n: b.name, state: b.pairs.map(([k, v]) => `${k}=${v}`), x: [x], y: [y], z: [z], a: 0 };
    if (b.entity && b.entity.id === 'CommandBlock') {
      const [c, t, a, n] = commandOf(b.entity);
      entry.c = { c: [c], t: [t], a: [a], n: [n] };
    }
    if (b.entity && b.entity.Items) {
      entry.d = [{ d: b.entity.Items.map((i) => ({ name: i.Name, damage: i.Damage, count: i.Count, slot: i.Slot })) }];
    }
    return entry;
  });
  return { FuHongBuild_FinalFormat: [{ block: entries, other: 1 }] };
}

// Versions 3 to 5: one palette entry and one tuple per block; the extras form depends on the version.
function tuples(blocks, version) {
  const list = [];
  const block = blocks.map((b) => {
    const [x, y, z] = absolute(b);
    let index = list.indexOf(text(b));
    if (index < 0) index = list.push(text(b)) - 1;
    const xs = version === 3 ? x - CHUNK_ORIGIN[0] : x;
    const zs = version === 3 ? z - CHUNK_ORIGIN[1] : z;
    const tuple = [index, 0, [xs], [y], [zs]];
    if (b.entity && b.entity.id === 'CommandBlock') tuple.push([commandOf(b.entity)]);
    if (b.entity && b.entity.Items) tuple.push([version === 4 ? itemObjects(b.entity) : itemArrays(b.entity)]);
    return tuple;
  });
  const chunk = version === 3 ? { startX: CHUNK_ORIGIN[0], startZ: CHUNK_ORIGIN[1], block } : { block };
  const document = { BlocksList: list, FuHongBuild: [{ block: [['a note', 0, 0, 0, 0]] }, chunk] };
  if (version === 3) {
    document.BlockCalculationPos = [];
    document.FuHongBuild[0] = { startX: 0, startZ: 0, block: [['a note', 0, 0, 0, 0]] };
  }
  return document;
}

// Version 1 with whole-number coordinates, as some tools write it.
function v1Whole(blocks) {
  return blocks.map((b) => {
    const [x, y, z] = absolute(b);
    return { name: text(b), x, y, z };
  });
}

for (const base of ['cmdblock', 'barrel', 'waterlogged', 'structura-chests', 'structura-signs', 'nucleation-8-bit_alu']) {
  const blocks = blocksOf(path.join(source, `${base}.mcstructure`));
  const write = (name, data) => fs.writeFileSync(path.join(out, `${base}.${name}`), data);
  write('v1.json', JSON.stringify(v1(blocks)));
  write('v1whole.json', JSON.stringify(v1Whole(blocks)));
  write('v2.json', JSON.stringify(v2(blocks)));
  write('v3.json', JSON.stringify(tuples(blocks, 3)));
  write('v4.json', JSON.stringify(tuples(blocks, 4)));
  write('v5.fhbuild', encipher(JSON.stringify(tuples(blocks, 5))));
  write('expected.json', JSON.stringify(blocks.map((b) => ({
    pos: b.pos, name: b.name, states: b.states,
    command: b.entity && b.entity.id === 'CommandBlock' ? b.entity.Command : null,
    items: b.entity && b.entity.Items ? b.entity.Items.map((i) => [i.Name, i.Count, i.Damage, i.Slot]) : null,
  }))));
}

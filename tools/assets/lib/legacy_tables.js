'use strict';
// Numeric-id tables: the pre-1.13 Java ids of Schematic files (id × 256 + data) and
// the old Bedrock names with data values, with their reverse and state tables.

const texts = require('./texts');
const java = require('./java');
const bedrock = require('./bedrock');

function split_id(key) {
  const [block, data] = key.split(':').map(Number);
  return { block, data };
}

// Java 1.14 kept the name stone_slab for the new plain stone slab and gave the slab
// that 1.13 called stone_slab a name of its own; no rename shows that in block lists.
const RENAMED_IN_PLACE_SINCE_1_13 = new Map([['minecraft:stone_slab', 'minecraft:smooth_stone_slab']]);

function current_meaning(text) {
  const open = text.indexOf('[');
  const name = open < 0 ? text : text.slice(0, open);
  const renamed = RENAMED_IN_PLACE_SINCE_1_13.get(name);
  return renamed ? renamed + text.slice(name.length) : text;
}

// Rows of the package's pre-1.13 table that the game's own flattening of old ids
// reads otherwise, by block id: the data values they cover and the Java text of each.
// Old levers were numbered by handle position, lowest bit first: ceiling east-west,
// four walls, floor north-south, floor east-west, ceiling north-south; bit 8 is on.
// Comparators kept their output in bit 8 under both ids; the tripwire's bit 2 was unused.
const LEVER_POSITIONS = [['ceiling', 'west'], ['wall', 'east'], ['wall', 'west'], ['wall', 'south'],
  ['wall', 'north'], ['floor', 'north'], ['floor', 'west'], ['ceiling', 'north']];
const COMPARATOR_FACINGS = ['south', 'west', 'north', 'east'];
const comparator = (d) => `minecraft:comparator[facing=${COMPARATOR_FACINGS[d & 3]},mode=${d & 4 ? 'subtract' : 'compare'},powered=${d >= 8}]`;
const PRE_1_13_CORRECTIONS = new Map([
  [69, { last: 15, text: (d) => `minecraft:lever[face=${LEVER_POSITIONS[d & 7][0]},facing=${LEVER_POSITIONS[d & 7][1]},powered=${d >= 8}]` }],
  [118, { last: 3, text: (d) => (d === 0 ? 'minecraft:cauldron' : `minecraft:water_cauldron[level=${d}]`) }],
  [132, { last: 15, text: (d) => `minecraft:tripwire[attached=${(d & 4) !== 0},disarmed=${(d & 8) !== 0},powered=${(d & 1) !== 0}]` }],
  [139, { last: 1, text: (d) => `minecraft:${d === 0 ? '' : 'mossy_'}cobblestone_wall[up=true]` }],
  [149, { last: 15, text: comparator }],
  [150, { last: 15, text: comparator }],
]);

// The package's pre-1.13 rows, corrected and completed by the table above: id*256+data -> text.
function pre_1_13_rows(pcLegacy) {
  const rows = new Map();
  for (const [key, text] of Object.entries(pcLegacy)) {
    const { block, data } = split_id(key);
    if (block <= 255 && data <= 255) rows.set(block * 256 + data, text);
  }
  for (const [block, correction] of PRE_1_13_CORRECTIONS) {
    for (let data = 0; data <= correction.last; data += 1) rows.set(block * 256 + data, correction.text(data));
  }
  return rows;
}

// Runtime identifier of each listed pre-1.13 Java id:data, through the current names.
function schematic_listed(src, runtime_of_java) {
  const listed = new Map();
  const unresolved = [];
  const rows = pre_1_13_rows(src.pc_legacy);
  for (const index of [...rows.keys()].sort((a, b) => a - b)) {
    const text = rows.get(index);
    const completed = java.complete_state(current_meaning(text), src.java_defs, src.java_renames);
    const id = completed === null ? undefined : runtime_of_java(completed);
    if (id === undefined) unresolved.push(`${index >> 8}:${index & 255} ${text}`);
    else listed.set(index, { id, text: completed });
  }
  return { listed, unresolved, total: rows.size };
}

// The data value the game read an unlisted one as, for the ids listed
// without data 0, by the data values listed: a facing block (2-5: chests,
// furnaces, ladders, wall signs and banners) took the facing the value
// names modulo the six directions and turned up and down to north; a torch
// (1-5) stood up for any value but the four walls; a portal (1-2) lay along
// z for a value of low bits 2, else along x. Undefined for other ids.
const FACING_BLOCK = '2,3,4,5';
const TORCH = '1,2,3,4,5';
const PORTAL = '1,2';
const NORTH = 2;
const STANDING_TORCH = 5;
function game_read_data(listedData, data) {
  switch (listedData.join(',')) {
    case FACING_BLOCK: return Math.max(data % 6, NORTH);
    case TORCH: return STANDING_TORCH;
    case PORTAL: return (data & 3) === 2 ? 2 : 1;
    default: return undefined;
  }
}

// The listed data values of each id, ascending.
function listed_data_by_block(listed) {
  const byBlock = new Map();
  for (const index of [...listed.keys()].sort((a, b) => a - b)) {
    const block = index >> 8;
    if (!byBlock.has(block)) byBlock.set(block, []);
    byBlock.get(block).push(index & 255);
  }
  return byBlock;
}

// All 65536 entries: a listed pair gives its state; an unlisted data value of a
// listed block gives the block's data 0 (old tools kept stray bits there), or,
// for a block listed without data 0, the state the game read the value as;
// else air.
function schematic_indices(listed, air) {
  const out = new Array(65536);
  const dataByBlock = listed_data_by_block(listed);
  for (let block = 0; block < 256; block += 1) {
    const base = listed.get(block * 256);
    const listedData = dataByBlock.get(block) || [];
    for (let data = 0; data < 256; data += 1) {
      const read = base ? undefined : game_read_data(listedData, data);
      const entry = listed.get(block * 256 + data) || base || (read === undefined ? undefined : listed.get(block * 256 + read));
      out[block * 256 + data] = entry ? entry.id : air;
    }
  }
  return out;
}

// Runtime identifier -> the first listed pair that gives it; identifiers no pair
// gives borrow the pair of the listed state of the same Java block closest to them.
function schematic_reverse(listed, javaTextById) {
  const reverse = new Map();
  const byJavaName = new Map();
  for (const index of [...listed.keys()].sort((a, b) => a - b)) {
    const entry = listed.get(index);
    if (!reverse.has(entry.id)) reverse.set(entry.id, index);
    const name = entry.text.split('[')[0];
    if (!byJavaName.has(name)) byJavaName.set(name, []);
    byJavaName.get(name).push([index, java.parse_text(entry.text).values]);
  }
  for (const [id, text] of javaTextById) {
    if (reverse.has(id)) continue;
    const parsed = java.parse_text(text);
    const candidates = byJavaName.get(parsed.name);
    if (!candidates) continue;
    let best = candidates[0];
    let bestScore = -1;
    for (const candidate of candidates) {
      const score = Object.entries(candidate[1]).filter(([k, v]) => parsed.values[k] === v).length;
      if (score > bestScore) {
        best = candidate;
        bestScore = score;
      }
    }
    reverse.set(id, best[0]);
  }
  const out = {};
  for (const id of [...reverse.keys()].sort((a, b) => a - b)) {
    const index = reverse.get(id);
    out[String(id)] = { block: index >> 8, data: index & 255 };
  }
  return out;
}

// Java text -> the first listed pair that gives it, for the texts whose
// identifier the reverse table writes as the pair of another text (an extended
// piston shares the identifier of the retracted one, a shulker box's facing
// and a pot's plant are no part of the Bedrock block): a writer that knows the
// Java state from a block entity writes these pairs instead.
function schematic_java_reverse(listed) {
  const firstById = new Map();
  const firstByText = new Map();
  for (const index of [...listed.keys()].sort((a, b) => a - b)) {
    const entry = listed.get(index);
    if (!firstById.has(entry.id)) firstById.set(entry.id, entry.text);
    if (!firstByText.has(entry.text)) firstByText.set(entry.text, index);
  }
  const out = {};
  for (const text of [...firstByText.keys()].sort(texts.compare_bytes)) {
    const index = firstByText.get(text);
    if (firstById.get(listed.get(index).id) !== text) out[text] = { block: index >> 8, data: index & 255 };
  }
  return out;
}

// Old Bedrock names with data values and their states: the game's own 1.12-era map
// for the names it holds; the data value of every canonical state for the other
// current names (blocks added since, read as the game stored them); and for names
// in neither the package's table. `fallback` lists the rows taken from the latter.
function bedrock_legacy_states(src) {
  const fromGame = src.game_legacy.map((row) => ({ name: row.name, data: row.data, state: row.state }));
  const gameNames = new Set(fromGame.map((entry) => entry.name));
  const fromCanonical = src.canonical_data.filter(({ state }) => !gameNames.has(state.name))
    .map(({ state, data }) => ({ name: state.name, data, state }));
  const known = new Set([...gameNames, ...fromCanonical.map((entry) => entry.name)]);
  const fallback = package_legacy_states(src).filter((entry) => !known.has(entry.name));
  return { entries: [...fromGame, ...fromCanonical, ...fallback], fallback, from_canonical: fromCanonical.length };
}

// The package's table, typed by the oldest palette and completed there with the
// properties it leaves out.
function package_legacy_states(src) {
  const oldest = src.older[0];
  const types = bedrock.property_types([oldest.states]);
  const byName = new Map();
  for (const state of oldest.states) {
    if (!byName.has(state.name)) byName.set(state.name, []);
    byName.get(state.name).push(state);
  }
  const keys = new Set(oldest.states.map(bedrock.key_of));
  const out = [];
  for (const [key, text] of Object.entries(src.bedrock_legacy)) {
    let state = bedrock.parse_bedrock_text(text, types, oldest.states[0].version);
    if (!keys.has(bedrock.key_of(state))) state = complete_from(state, byName.get(state.name) || []);
    out.push({ name: bedrock.namespaced(text.split('[')[0]), data: split_id(key).data, state });
  }
  return out;
}

// The palette state of the same name that agrees with the most given properties
// (fewest disagreements next, then palette order).
function complete_from(state, candidates) {
  let best = null;
  let bestScore = -Infinity;
  for (const candidate of candidates) {
    let score = 0;
    for (const p of state.states) {
      const q = candidate.states.find((x) => x.name === p.name);
      score += q && q.value === p.value ? 2 : q ? -1 : 0;
    }
    if (score > bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best ? { ...best } : state;
}

// name -> { data -> runtime } and name -> runtime for data 0 (else the smallest).
function bedrock_legacy_ids(entries, resolve) {
  const byName = new Map();
  const unresolved = [];
  for (const entry of entries) {
    const id = resolve(entry.state);
    if (id === undefined) {
      unresolved.push(legacy_row_text(entry));
      continue;
    }
    if (!byName.has(entry.name)) byName.set(entry.name, new Map());
    const table = byName.get(entry.name);
    if (!table.has(entry.data)) table.set(entry.data, id);
  }
  return { byName, unresolved };
}

function legacy_row_text(entry) {
  return `${entry.name}:${entry.data} ${texts.java_state_text(entry.state)}`;
}

function legacy_objects(byName, src) {
  const toRuntime = {};
  const defaults = {};
  for (const name of [...byName.keys()].sort(texts.compare_bytes)) {
    const table = byName.get(name);
    const row = {};
    for (const data of [...table.keys()].sort((a, b) => a - b)) row[String(data)] = table.get(data);
    toRuntime[name] = row;
    defaults[name] = table.has(0) ? table.get(0) : table.get(Math.min(...table.keys()));
  }
  // Current names answer data 0 and unknown data values with their default state.
  for (const block of src.bedrock_blocks) {
    const name = bedrock.namespaced(block.name);
    if (defaults[name] === undefined && block.defaultState !== undefined && block.defaultState < src.palette.length) {
      defaults[name] = block.defaultState;
    }
  }
  return { toRuntime, defaults: sort_keys(defaults) };
}

function sort_keys(object) {
  const out = {};
  for (const key of Object.keys(object).sort(texts.compare_bytes)) out[key] = object[key];
  return out;
}

module.exports = {
  pre_1_13_rows,
  schematic_listed,
  schematic_indices,
  schematic_reverse,
  schematic_java_reverse,
  bedrock_legacy_states,
  bedrock_legacy_ids,
  legacy_row_text,
  legacy_objects,
};

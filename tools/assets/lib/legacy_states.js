'use strict';
// Legacy state texts ({k:v,...}) of every Bedrock state we know, current and older,
// per block name, with ranks that prefer current states and each block's default.

const texts = require('./texts');
const bedrock = require('./bedrock');

function add(tables, state, id, rank) {
  const name = state.name;
  if (!tables.ids.has(name)) {
    tables.ids.set(name, new Map());
    tables.orders.set(name, new Map());
  }
  const text = texts.legacy_state_text(state.states);
  if (tables.ids.get(name).has(text)) return;
  tables.ids.get(name).set(text, id);
  tables.orders.get(name).set(text, rank);
}

function default_ids(src) {
  const defaults = new Set();
  for (const block of src.bedrock_blocks) {
    const id = block.defaultState;
    if (id !== undefined && src.palette[id] && src.palette[id].name === bedrock.namespaced(block.name)) defaults.add(id);
  }
  return defaults;
}

// older_states: [{ state, id }] newest first.
function legacy_state_tables(src, older_states) {
  const tables = { ids: new Map(), orders: new Map() };
  const defaults = default_ids(src);
  const seen = new Map();
  src.palette.forEach((state, id) => {
    if (defaults.has(id)) add(tables, state, id, 0);
  });
  src.palette.forEach((state, id) => {
    const n = (seen.get(state.name) || 0) + 1;
    seen.set(state.name, n);
    add(tables, state, id, n);
  });
  let rank = 1000000;
  for (const { state, id } of older_states) {
    add(tables, state, id, rank);
    rank += 1;
  }
  return { ids: to_object(tables.ids), orders: to_object(tables.orders) };
}

function to_object(tables) {
  const out = {};
  for (const name of [...tables.keys()].sort(texts.compare_bytes)) {
    const row = {};
    const table = tables.get(name);
    for (const key of [...table.keys()].sort(texts.compare_bytes)) row[key] = table.get(key);
    out[name] = row;
  }
  return out;
}

module.exports = { legacy_state_tables };

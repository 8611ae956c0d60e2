'use strict';
// Bedrock block states as typed values, their texts in the game-data tables and
// the property types that let untyped texts become typed states.

const { TYPE_CODES, TYPE_WORDS, state_key, compare_bytes } = require('./texts');

function namespaced(name) {
  return name.includes(':') ? name : `minecraft:${name}`;
}

// A palette entry of the package as { name, states: [{name, type, value}], version }.
function typed_state(entry) {
  const states = Object.keys(entry.states).sort(compare_bytes).map((key) => {
    const { type, value } = entry.states[key];
    return { name: key, type: TYPE_CODES[type], value: String(typeof value === 'boolean' ? Number(value) : value) };
  });
  return { name: namespaced(entry.name), states, version: entry.version | 0 };
}

// Keys are asked for the same state objects many times; states are never changed
// after they are built, so the key is kept with them.
const keys = new WeakMap();

function key_of(state) {
  let key = keys.get(state);
  if (key === undefined) {
    key = state_key(state.name, state.states);
    keys.set(state, key);
  }
  return key;
}

// name -> property -> type code, taken from palettes in the given order (first wins).
function property_types(palettes) {
  const types = new Map();
  for (const palette of palettes) {
    for (const state of palette) {
      if (!types.has(state.name)) types.set(state.name, new Map());
      const props = types.get(state.name);
      for (const p of state.states) if (!props.has(p.name)) props.set(p.name, p.type);
    }
  }
  return types;
}

function guess_type(value) {
  return /^-?[0-9]+$/.test(value) ? 2 : 4;
}

// Text of the package's Bedrock tables (name[k=v,...]) as a typed state; booleans of
// byte properties may be written true/false.
function parse_bedrock_text(text, types, version) {
  const open = text.indexOf('[');
  const name = namespaced(open < 0 ? text : text.slice(0, open));
  const known = types.get(name) || new Map();
  const states = [];
  if (open >= 0) {
    const body = text.slice(open + 1, text.lastIndexOf(']'));
    for (const piece of body.split(',')) {
      const eq = piece.indexOf('=');
      if (eq <= 0) continue;
      const key = piece.slice(0, eq);
      let value = piece.slice(eq + 1);
      const type = known.has(key) ? known.get(key) : guess_type(value);
      if (type === 0) value = value === 'true' || value === '1' ? '1' : '0';
      states.push({ name: key, type, value });
    }
  }
  states.sort((a, b) => compare_bytes(a.name, b.name));
  return { name, states, version: version | 0 };
}

function asset_states(state) {
  const out = {};
  for (const p of state.states) out[p.name] = { type: TYPE_WORDS[p.type], value: p.value };
  return out;
}

module.exports = { namespaced, typed_state, key_of, property_types, parse_bedrock_text, asset_states };

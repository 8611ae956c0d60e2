'use strict';
// Java-edition block definitions: the states of a version, their defaults, the
// block renames between versions and the completion of partial state texts.

const data = require('./package_data');

function property_values(property) {
  if (property.type === 'bool') return ['true', 'false'];
  // Some older lists give only the count of an integer property.
  return property.values || Array.from({ length: property.num_values || 1 }, (_, i) => String(i));
}

// name -> { name, properties: [{name, type, values}], default_values: {prop: value} }
function block_definitions(blocks) {
  const defs = new Map();
  for (const block of blocks) {
    const properties = block.states.map((s) => ({ name: s.name, type: s.type, values: property_values(s) }));
    const default_values = {};
    let offset = block.defaultState - block.minStateId;
    for (let i = properties.length - 1; i >= 0; i -= 1) {
      const values = properties[i].values;
      default_values[properties[i].name] = values[offset % values.length];
      offset = Math.floor(offset / values.length);
    }
    defs.set(`minecraft:${block.name}`, { name: `minecraft:${block.name}`, properties, default_values });
  }
  return defs;
}

// Every state of a block as a property object, in the game's state order.
function expand_states(def) {
  let states = [{}];
  for (const property of def.properties) {
    const next = [];
    for (const partial of states) {
      for (const value of property.values) next.push({ ...partial, [property.name]: value });
    }
    states = next;
  }
  return states;
}

function state_text(name, values) {
  const keys = Object.keys(values).sort();
  if (keys.length === 0) return name;
  return `${name}[${keys.map((k) => `${k}=${values[k]}`).join(',')}]`;
}

function parse_text(text) {
  const open = text.indexOf('[');
  const name = open < 0 ? text : text.slice(0, open);
  const values = {};
  if (open >= 0) {
    const body = text.slice(open + 1, text.lastIndexOf(']'));
    for (const piece of body.split(',')) {
      const eq = piece.indexOf('=');
      if (eq > 0) values[piece.slice(0, eq)] = piece.slice(eq + 1);
    }
  }
  return { name: name.includes(':') ? name : `minecraft:${name}`, values };
}

function same_property_names(a, b) {
  const x = a.properties.map((p) => p.name).sort().join(',');
  const y = b.properties.map((p) => p.name).sort().join(',');
  return x === y;
}

// Nearest earlier name of `list` (before index) accepted by `keep`.
function predecessor(list, index, keep) {
  for (let i = index - 1; i >= 0; i -= 1) if (keep(list[i])) return list[i];
  return null;
}

// Renames between two consecutive block lists: a removed block and an added block
// with the same properties that sit after the same surviving block.
function detect_step_renames(older, newer) {
  const olderNames = older.map((b) => `minecraft:${b.name}`);
  const newerNames = newer.map((b) => `minecraft:${b.name}`);
  const olderSet = new Set(olderNames);
  const newerSet = new Set(newerNames);
  const olderDefs = block_definitions(older);
  const newerDefs = block_definitions(newer);
  const renames = new Map();
  const taken = new Set();
  olderNames.forEach((removed, index) => {
    if (newerSet.has(removed)) return;
    const before = predecessor(olderNames, index, (n) => newerSet.has(n) || renames.has(n));
    const anchor = before && (renames.get(before) || before);
    const match = newerNames.find((added, at) => {
      if (olderSet.has(added) || taken.has(added)) return false;
      if (!same_property_names(olderDefs.get(removed), newerDefs.get(added))) return false;
      const addedBefore = predecessor(newerNames, at, (n) => olderSet.has(n) || taken.has(n));
      return addedBefore === anchor;
    });
    if (match) {
      renames.set(removed, match);
      taken.add(match);
    }
  });
  return renames;
}

// Java block renames from `first` up to `last` (release versions), chained so that
// each old name points at its name in `last`.
function renames_between(first, last) {
  const versions = data.release_versions('pc').filter(
    (v) => data.compare_versions(v, first) >= 0 && data.compare_versions(v, last) <= 0 && data.java_block_folder(v));
  const folders = [];
  for (const v of versions) {
    const folder = data.java_block_folder(v);
    if (folders[folders.length - 1] !== folder) folders.push(folder);
  }
  const chained = new Map();
  for (let i = 1; i < folders.length; i += 1) {
    const step = detect_step_renames(data.read_json(`${folders[i - 1]}/blocks.json`), data.read_json(`${folders[i]}/blocks.json`));
    for (const [from, to] of chained) if (step.has(to)) chained.set(from, step.get(to));
    for (const [from, to] of step) if (!chained.has(from)) chained.set(from, to);
  }
  return chained;
}

// A full state of `defs` for a possibly partial, possibly older Java text: the name
// follows the renames, known valid values are kept, everything else takes the
// block's default. Null when the block is unknown.
function complete_state(text, defs, renames) {
  const parsed = parse_text(text);
  const name = renames.get(parsed.name) || parsed.name;
  const def = defs.get(name);
  if (!def) return null;
  const values = {};
  for (const property of def.properties) {
    const given = parsed.values[property.name];
    values[property.name] = property.values.includes(given) ? given : def.default_values[property.name];
  }
  return state_text(name, values);
}

function default_state_text(def) {
  return state_text(def.name, def.default_values);
}

module.exports = {
  block_definitions,
  expand_states,
  state_text,
  parse_text,
  detect_step_renames,
  renames_between,
  complete_state,
  default_state_text,
};

'use strict';
// The lookups of the library's registry over a generated asset folder, with the
// same keys, precedence and upgrade, so the folder can be judged as the loader sees it.

const fs = require('fs');
const path = require('path');
const texts = require('./texts');
const { parse_schema, apply_upgrade_schemas } = require('./upgrade');

function load_schemas(folder) {
  const dir = path.join(folder, 'block_upgrade_schemas');
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.json')).sort(texts.compare_bytes);
  return files.map((f) => parse_schema(JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8'))));
}

function palette_state(entry) {
  const states = Object.entries(entry.states || {}).map(([name, p]) => ({ name, type: texts.TYPE_CODES[p.type], value: p.value }));
  return { name: texts.normalize_block_name(entry.name), states, version: (entry.version >>> 0) | 0 };
}

function set_first(map, key, value) {
  if (!map.has(key)) map.set(key, value);
}

function read_optional(folder, file) {
  const full = path.join(folder, file);
  return fs.existsSync(full) ? JSON.parse(fs.readFileSync(full, 'utf8')) : null;
}

// Java text of each runtime state -> identifier; a text two identifiers give is dropped.
// A byte property stays boolean only where some Java text of its block says true/false.
function java_state_ids(elements, java_ids) {
  const booleans = new Set();
  for (const text of java_ids.keys()) {
    const block = text.split('[')[0];
    for (const [key, value] of texts.split_state_properties(text)) {
      if (/^(true|false)$/i.test(value)) booleans.add(`${block}|${key}`);
    }
  }
  const ids = new Map();
  const dropped = new Set();
  for (const element of elements) {
    const name = texts.normalize_block_name(element.name);
    const block = texts.canonical_state_text(name);
    const states = Object.entries(element.states || {}).map(([key, p]) => {
      let type = texts.TYPE_CODES[p.type];
      if (type === 0 && !booleans.has(`${block}|${key}`)) type = 2;
      return { name: key, type, value: p.value };
    });
    const text = texts.java_state_text({ name, states, version: 0 });
    if (dropped.has(text)) continue;
    if (ids.has(text) && ids.get(text) !== element.runtime) {
      ids.delete(text);
      dropped.add(text);
      continue;
    }
    ids.set(text, element.runtime);
  }
  return ids;
}

class Registry {
  constructor(folder) {
    const mappings = JSON.parse(fs.readFileSync(path.join(folder, 'block_mappings_v1.json'), 'utf8'));
    this.mappings = mappings;
    this.schemas = load_schemas(folder);
    this.install_palette(mappings.palette);
    this.schematic_ids = mappings.schematic_indices;
    this.bdx_117 = mappings.bdx_117_indices;
    this.java_ids = new Map();
    for (const key of Object.keys(mappings.java_to_runtime).sort(texts.compare_bytes)) {
      this.java_ids.set(texts.canonical_state_text(key), mappings.java_to_runtime[key]);
    }
    this.java_state_ids = java_state_ids(read_optional(folder, 'java_runtime_states.json') || [], this.java_ids);
    this.java_default_ids = new Map();
    for (const key of Object.keys(mappings.java_default_runtime).sort(texts.compare_bytes)) {
      set_first(this.java_default_ids, texts.ascii_lower(texts.normalize_block_name(key)), mappings.java_default_runtime[key]);
    }
    this.legacy_ids = this.name_tables(mappings.legacy_to_runtime, (data) => Number(data));
    this.legacy_default_ids = new Map();
    for (const key of Object.keys(mappings.legacy_default_runtime).sort(texts.compare_bytes)) {
      set_first(this.legacy_default_ids, this.legacy_name(key), mappings.legacy_default_runtime[key]);
    }
    this.legacy_state_ids = this.name_tables(mappings.legacy_state_to_runtime, (t) => t);
  }

  install_palette(palette) {
    this.states_by_id = new Map();
    this.versioned_ids = new Map();
    this.state_ids = new Map();
    this.name_default_ids = new Map();
    palette.forEach((entry, index) => {
      const id = entry.source_runtime_id === undefined ? index : entry.source_runtime_id;
      const state = palette_state(entry);
      set_first(this.versioned_ids, texts.versioned_state_key(state.name, state.states, state.version), id);
      set_first(this.state_ids, texts.state_key(state.name, state.states), id);
      if (!this.name_default_ids.has(state.name) || state.states.length === 0) this.name_default_ids.set(state.name, id);
      this.states_by_id.set(id, state);
      if ((entry.name === 'air' || entry.name === 'minecraft:air') && state.states.length === 0) this.air = id;
    });
  }

  legacy_name(name) {
    return texts.ascii_lower(texts.normalize_block_name(name));
  }

  name_tables(object, read_key) {
    const tables = new Map();
    for (const name of Object.keys(object).sort(texts.compare_bytes)) {
      const table = tables.get(this.legacy_name(name)) || new Map();
      for (const key of Object.keys(object[name]).sort(texts.compare_bytes)) set_first(table, read_key(key), object[name][key]);
      tables.set(this.legacy_name(name), table);
    }
    return tables;
  }

  upgrade(state) {
    return apply_upgrade_schemas(this.schemas, state);
  }

  find_runtime_id(state) {
    const up = this.upgrade(state);
    const name = texts.normalize_block_name(up.name);
    const versioned = this.versioned_ids.get(texts.versioned_state_key(name, up.states, up.version));
    if (versioned !== undefined) return versioned;
    const plain = this.state_ids.get(texts.state_key(name, up.states));
    if (plain !== undefined) return plain;
    if (up.states.length === 0 && this.name_default_ids.has(name)) return this.name_default_ids.get(name);
    return undefined;
  }

  find_java_runtime_id(text) {
    const key = texts.canonical_state_text(text);
    return this.java_state_ids.has(key) ? this.java_state_ids.get(key) : this.java_ids.get(key);
  }

  find_legacy_runtime_id(name, data) {
    const key = this.legacy_name(name);
    const table = this.legacy_ids.get(key);
    if (table && table.has(data)) return table.get(data);
    return this.legacy_default_ids.get(key);
  }

  find_legacy_state_runtime_id(name, properties) {
    const table = this.legacy_state_ids.get(this.legacy_name(name));
    return table ? table.get(texts.legacy_state_text(properties)) : undefined;
  }

  find_schematic_runtime_id(block, data) {
    return this.schematic_ids ? this.schematic_ids[block * 256 + data] : undefined;
  }
}

module.exports = { Registry };

'use strict';
// The shape rules the library's asset loader applies to each file, as checks that
// list every breach instead of stopping at the first.

const fs = require('fs');
const path = require('path');
const texts = require('./texts');
const { parse_schema } = require('./upgrade');

const UINT32_MAX = 4294967295;

function is_uint(value, max = UINT32_MAX) {
  return Number.isInteger(value) && value >= 0 && value <= max;
}

function is_object(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// An unsigned decimal key read to its last character.
function is_decimal_key(key, max) {
  return /^[0-9]+$/.test(key) && Number(key) <= max;
}

function check_typed_states(states, where, problems) {
  if (states === undefined) return;
  if (!is_object(states)) {
    problems.push(`${where}: states is not an object`);
    return;
  }
  for (const [key, p] of Object.entries(states)) {
    if (!is_object(p) || typeof p.type !== 'string' || typeof p.value !== 'string') problems.push(`${where}: property ${key} lacks string type/value`);
    else if (!texts.TYPE_WORDS.includes(p.type)) problems.push(`${where}: property ${key} has type ${p.type}`);
    else if (p.type !== 'string' && !/^-?[0-9]+$/.test(p.value)) problems.push(`${where}: property ${key} value ${p.value} is not a number`);
  }
}

function check_mappings(m) {
  const problems = [];
  if (!is_object(m) || m.schema !== 1 || !Array.isArray(m.palette)) return ['block_mappings_v1.json: schema must be 1 with a palette array'];
  const size = m.palette.length;
  const ids = new Set();
  let air = false;
  m.palette.forEach((entry, index) => {
    if (!is_object(entry) || typeof entry.name !== 'string') {
      problems.push(`palette[${index}]: not an object with a string name`);
      return;
    }
    check_typed_states(entry.states, `palette[${index}]`, problems);
    if (entry.version !== undefined && !is_uint(entry.version)) problems.push(`palette[${index}]: version is not uint32`);
    const id = entry.source_runtime_id === undefined ? index : entry.source_runtime_id;
    if (ids.has(id)) problems.push(`palette[${index}]: runtime id ${id} repeats`);
    ids.add(id);
    if ((entry.name === 'air' || entry.name === 'minecraft:air') && Object.keys(entry.states || {}).length === 0) air = true;
  });
  if (!air) problems.push('palette: no minecraft:air without properties');
  const runtime = (value) => is_uint(value) && value < size;
  if (!Array.isArray(m.schematic_indices) || m.schematic_indices.length !== 65536) problems.push('schematic_indices: not 65536 entries');
  else if (!m.schematic_indices.every(runtime)) problems.push('schematic_indices: an entry is no palette id');
  if (!Array.isArray(m.bdx_117_indices) || !m.bdx_117_indices.every(runtime)) problems.push('bdx_117_indices: not an array of palette ids');
  for (const key of ['java_to_runtime', 'java_default_runtime', 'legacy_default_runtime']) {
    if (!is_object(m[key])) problems.push(`${key}: not an object`);
    else for (const [k, v] of Object.entries(m[key])) if (!runtime(v)) problems.push(`${key}[${k}]: ${v} is no palette id`);
  }
  if (is_object(m.java_to_runtime)) check_canonical_unique(m.java_to_runtime, problems);
  check_java_default_states(m, problems);
  check_name_tables(m, runtime, problems);
  return problems;
}

// Each default state is a Java text of the table, of the block it is filed under.
function check_java_default_states(m, problems) {
  if (m.java_default_state === undefined) return;
  if (!is_object(m.java_default_state)) {
    problems.push('java_default_state: not an object');
    return;
  }
  const known = is_object(m.java_to_runtime) ? new Set(Object.keys(m.java_to_runtime).map(texts.canonical_state_text)) : new Set();
  for (const [name, text] of Object.entries(m.java_default_state)) {
    if (typeof text !== 'string' || text.split('[')[0] !== name || !known.has(texts.canonical_state_text(text))) {
      problems.push(`java_default_state[${name}]: ${text} is no Java text of that block`);
    }
  }
}

// Two keys that read as one canonical text would silently lose one of them.
function check_canonical_unique(table, problems) {
  const seen = new Map();
  for (const key of Object.keys(table)) {
    const canonical = texts.canonical_state_text(key);
    if (seen.has(canonical)) problems.push(`java_to_runtime: ${key} and ${seen.get(canonical)} collide`);
    seen.set(canonical, key);
  }
}

function check_name_tables(m, runtime, problems) {
  for (const key of ['legacy_to_runtime', 'legacy_state_to_runtime', 'legacy_state_order']) {
    if (!is_object(m[key])) {
      problems.push(`${key}: not an object`);
      continue;
    }
    for (const [name, row] of Object.entries(m[key])) {
      if (!is_object(row)) {
        problems.push(`${key}[${name}]: not an object`);
        continue;
      }
      for (const [k, v] of Object.entries(row)) {
        if (key === 'legacy_to_runtime' && !is_decimal_key(k, 65535)) problems.push(`${key}[${name}]: data key ${k}`);
        if (key === 'legacy_state_order' ? !Number.isInteger(v) || v < 0 : !runtime(v)) problems.push(`${key}[${name}][${k}]: ${v}`);
      }
    }
  }
}

function check_schematic_reverse(reverse, size) {
  if (!is_object(reverse)) return ['schematic_reverse.json: not an object'];
  const problems = [];
  for (const [key, value] of Object.entries(reverse)) {
    if (!is_decimal_key(key, size - 1)) problems.push(`schematic_reverse.json: key ${key}`);
    if (!is_object(value) || !is_uint(value.block, 255) || !is_uint(value.data, 255)) problems.push(`schematic_reverse.json[${key}]: not {block, data} bytes`);
  }
  return problems;
}

function check_schematic_java_reverse(reverse) {
  if (!is_object(reverse)) return ['schematic_java_reverse.json: not an object'];
  const problems = [];
  for (const [key, value] of Object.entries(reverse)) {
    if (!key.startsWith('minecraft:')) problems.push(`schematic_java_reverse.json: key ${key}`);
    if (!is_object(value) || !is_uint(value.block, 255) || !is_uint(value.data, 255)) problems.push(`schematic_java_reverse.json[${key}]: not {block, data} bytes`);
  }
  return problems;
}

function check_conversion_order(order, size) {
  if (!is_object(order)) return ['java_conversion_order.json: not an object'];
  const problems = [];
  for (const [key, value] of Object.entries(order)) {
    const ok = is_uint(value, Number.MAX_SAFE_INTEGER)
      || (is_object(value) && is_uint(value.runtime) && value.runtime < size && is_uint(value.order, Number.MAX_SAFE_INTEGER));
    if (!ok) problems.push(`java_conversion_order.json[${key}]: ${JSON.stringify(value)}`);
  }
  return problems;
}

function check_runtime_states(list, size) {
  if (!Array.isArray(list)) return ['java_runtime_states.json: not an array'];
  const problems = [];
  const seen = new Set();
  list.forEach((element, index) => {
    if (!is_object(element) || !is_uint(element.runtime) || typeof element.name !== 'string') {
      problems.push(`java_runtime_states.json[${index}]: lacks runtime or name`);
      return;
    }
    if (element.runtime >= size) problems.push(`java_runtime_states.json[${index}]: runtime ${element.runtime} is no palette id`);
    if (seen.has(element.runtime)) problems.push(`java_runtime_states.json[${index}]: runtime ${element.runtime} repeats`);
    seen.add(element.runtime);
    check_typed_states(element.states, `java_runtime_states.json[${index}]`, problems);
  });
  return problems;
}

const SCHEMA_KEYS = new Set(['maxVersionMajor', 'maxVersionMinor', 'maxVersionPatch', 'maxVersionRevision', 'renamedIds',
  'addedProperties', 'removedProperties', 'renamedProperties', 'remappedPropertyValuesIndex', 'remappedPropertyValues', 'remappedStates',
  'flattenedProperties']);

function check_schema_folder(folder) {
  const dir = path.join(folder, 'block_upgrade_schemas');
  if (!fs.existsSync(dir)) return ['block_upgrade_schemas: folder missing'];
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.json'));
  if (files.length === 0) return ['block_upgrade_schemas: no .json file'];
  const problems = [];
  for (const file of files) {
    try {
      const doc = JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'));
      for (const key of Object.keys(doc)) if (!SCHEMA_KEYS.has(key)) problems.push(`${file}: unknown key ${key}`);
      parse_schema(doc);
    } catch (error) {
      problems.push(`${file}: ${error.message}`);
    }
  }
  return problems;
}

module.exports = {
  check_mappings,
  check_schematic_reverse,
  check_schematic_java_reverse,
  check_conversion_order,
  check_runtime_states,
  check_schema_folder,
};

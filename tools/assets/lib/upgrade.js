'use strict';
// Reads upgrade schema documents and applies them to block states the way the
// library's registry does, so generated schemas can be verified before they ship.

const { compare_bytes } = require('./texts');

function low8(n) {
  return String(Number(BigInt.asUintN(8, BigInt(n))));
}

function low32_signed(n) {
  return String(Number(BigInt.asIntN(32, BigInt(n))));
}

function parse_typed_value(name, value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  if (Number.isInteger(value.byte)) return { name, type: 0, value: low8(value.byte) };
  if (Number.isInteger(value.int)) return { name, type: 2, value: low32_signed(value.int) };
  if (typeof value.string === 'string') return { name, type: 4, value: value.string };
  return null;
}

function parse_property_map(value) {
  const map = new Map();
  if (value === null || value === undefined) return map;
  if (typeof value !== 'object' || Array.isArray(value)) throw new Error('upgrade schema 属性不是 object');
  for (const key of Object.keys(value)) {
    const property = parse_typed_value(key, value[key]);
    if (!property) throw new Error(`upgrade schema 属性类型无效: ${key}`);
    map.set(key, property);
  }
  return map;
}

function pack_version(doc) {
  const part = (key) => (doc[key] === undefined ? 0 : Number(doc[key]) >>> 0);
  return ((part('maxVersionMajor') << 24) | (part('maxVersionMinor') << 16)
    | (part('maxVersionPatch') << 8) | part('maxVersionRevision')) | 0;
}

// The type a flattened property must have: a string unless the file says byte or int.
const FLATTENED_TYPES = { byte: 0, int: 2 };

function parse_flattening(flattened) {
  return {
    prefix: flattened.prefix || '',
    flattened_property: flattened.flattenedProperty || '',
    flattened_type: FLATTENED_TYPES[flattened.flattenedPropertyType] ?? 4,
    suffix: flattened.suffix || '',
    flattened_value_remaps: flattened.flattenedValueRemaps || {},
  };
}

function parse_rule(rule) {
  const flattened = rule.newFlattenedName && typeof rule.newFlattenedName === 'object' ? rule.newFlattenedName : {};
  return {
    old_state: parse_property_map(rule.oldState),
    new_name: rule.newName || '',
    ...parse_flattening(flattened),
    new_state: parse_property_map(rule.newState),
    copied_state: rule.copiedState || [],
  };
}

function parse_schema(doc) {
  const schema = {
    version: pack_version(doc),
    renamed_ids: doc.renamedIds || {},
    added_properties: {},
    removed_properties: doc.removedProperties || {},
    renamed_properties: doc.renamedProperties || {},
    remapped_property_values: {},
    remapped_states: {},
    flattened_properties: {},
  };
  for (const [block, flattened] of Object.entries(doc.flattenedProperties || {})) {
    if (flattened && typeof flattened === 'object') schema.flattened_properties[block] = parse_flattening(flattened);
  }
  for (const [block, props] of Object.entries(doc.addedProperties || {})) {
    schema.added_properties[block] = parse_property_map(props);
  }
  const index = {};
  for (const [indexName, list] of Object.entries(doc.remappedPropertyValuesIndex || {})) {
    index[indexName] = list.map((entry) => {
      const oldValue = parse_typed_value('', entry.old);
      const newValue = parse_typed_value('', entry.new);
      if (!oldValue || !newValue) throw new Error('upgrade value remap 无效');
      return { old_value: oldValue, new_value: newValue };
    });
  }
  for (const [block, props] of Object.entries(doc.remappedPropertyValues || {})) {
    schema.remapped_property_values[block] = {};
    for (const [property, indexName] of Object.entries(props)) {
      if (!index[indexName]) throw new Error('upgrade value remap index 缺失');
      schema.remapped_property_values[block][property] = index[indexName];
    }
  }
  for (const [block, rules] of Object.entries(doc.remappedStates || {})) {
    schema.remapped_states[block] = rules.map(parse_rule);
  }
  return schema;
}

function remap_property_value(schema, block, propertyName, property) {
  const remaps = (schema.remapped_property_values[block] || {})[propertyName];
  if (!remaps) return property;
  const hit = remaps.find((r) => r.old_value.type === property.type && r.old_value.value === property.value);
  return hit ? { name: property.name, type: hit.new_value.type, value: hit.new_value.value } : property;
}

function rule_matches(rule, map) {
  for (const [key, want] of rule.old_state) {
    const have = map.get(key);
    if (!have || have.type !== want.type || have.value !== want.value) return false;
  }
  return true;
}

// The name a flattening spells from the state, or null when its property is absent or of another type.
function flattened_name(flattening, map) {
  const flat = map.get(flattening.flattened_property);
  if (!flat || flat.type !== flattening.flattened_type) return null;
  const remapped = flattening.flattened_value_remaps[flat.value];
  return flattening.prefix + (remapped === undefined ? flat.value : remapped) + flattening.suffix;
}

function apply_rule(rule, map) {
  const name = rule.new_name.length > 0 ? rule.new_name : flattened_name(rule, map);
  if (name === null) return null;
  const next = new Map(rule.new_state);
  for (const key of rule.copied_state) if (map.has(key)) next.set(key, map.get(key));
  return { name, map: next };
}

function apply_sections(schema, name, map) {
  let changed = false;
  let newName = name;
  if (Object.prototype.hasOwnProperty.call(schema.renamed_ids, name)) {
    newName = schema.renamed_ids[name];
    changed = true;
  } else if (Object.prototype.hasOwnProperty.call(schema.flattened_properties, name)) {
    // The flattened property becomes part of the name and leaves the state.
    const flattening = schema.flattened_properties[name];
    const flattened = flattened_name(flattening, map);
    if (flattened !== null) {
      newName = flattened;
      map.delete(flattening.flattened_property);
      changed = true;
    }
  }
  const added = schema.added_properties[name];
  if (added) {
    for (const key of [...added.keys()].sort(compare_bytes)) {
      if (!map.has(key)) {
        map.set(key, added.get(key));
        changed = true;
      }
    }
  }
  for (const key of schema.removed_properties[name] || []) if (map.delete(key)) changed = true;
  for (const [oldKey, newKey] of Object.entries(schema.renamed_properties[name] || {})) {
    if (!map.has(oldKey)) continue;
    const property = remap_property_value(schema, name, oldKey, map.get(oldKey));
    map.delete(oldKey);
    map.set(newKey, { ...property, name: newKey });
    changed = true;
  }
  for (const key of Object.keys(schema.remapped_property_values[name] || {})) {
    if (!map.has(key)) continue;
    const before = map.get(key);
    const after = remap_property_value(schema, name, key, before);
    if (after.type !== before.type || after.value !== before.value) {
      map.set(key, after);
      changed = true;
    }
  }
  return { changed, name: newName };
}

// The schemas that are the first of `schemas` to end at their version: the game
// introduced the version with them; the later ones changed states without a new one.
function firsts_of_versions(schemas) {
  const seen = new Set();
  const firsts = new Set();
  for (const schema of schemas) {
    if (!seen.has(schema.version)) firsts.add(schema);
    seen.add(schema.version);
  }
  return firsts;
}

// state: { name, states: [{name, type, value}], version } -> upgraded copy. A
// state goes through the schemas newer than its version and through the later
// schemas of its own version, not the first: its version says it has been
// through that one. A state without a version (0) goes through them all.
function apply_upgrade_schemas(schemas, state) {
  let map = new Map();
  for (const p of state.states) map.set(p.name, { ...p });
  let name = state.name;
  let version = state.version | 0;
  const firsts = firsts_of_versions(schemas);
  for (const schema of schemas) {
    if (version > schema.version || (version === schema.version && version !== 0 && firsts.has(schema))) continue;
    let ruled = null;
    for (const rule of schema.remapped_states[name] || []) {
      if (!rule_matches(rule, map)) continue;
      ruled = apply_rule(rule, map);
      if (ruled) break;
    }
    if (ruled) {
      name = ruled.name;
      map = ruled.map;
      version = schema.version;
      continue;
    }
    const outcome = apply_sections(schema, name, map);
    if (outcome.changed) {
      name = outcome.name;
      version = schema.version;
    }
  }
  const states = [...map.keys()].sort(compare_bytes).map((k) => ({ ...map.get(k), name: k }));
  return { name, states, version };
}

module.exports = { parse_schema, apply_upgrade_schemas };

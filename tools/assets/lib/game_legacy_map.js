'use strict';
// The game's own map of old Bedrock block names with data values to block states:
// records of an old name (varint-length string), the data value (uint16,
// little-endian) and the state (a network NBT compound with name, states, version).

const { NetworkNbtReader } = require('./network_nbt');
const { TYPE_CODES, compare_bytes } = require('./texts');
const { namespaced } = require('./bedrock');

function typed_state(compound) {
  const { name, states, version } = compound;
  if (!name || name.type !== 'string' || !states || states.type !== 'compound') throw new Error('old-id map: state without name or states');
  const properties = Object.keys(states.value).sort(compare_bytes).map((key) => {
    const p = states.value[key];
    if (TYPE_CODES[p.type] === undefined) throw new Error(`old-id map: property ${key} of type ${p.type}`);
    return { name: key, type: TYPE_CODES[p.type], value: p.value };
  });
  return { name: namespaced(name.value), states: properties, version: version ? Number(version.value) | 0 : 0 };
}

// [{ name, data, state }] in stored order.
function read_game_legacy_map(bytes) {
  const reader = new NetworkNbtReader(bytes);
  const rows = [];
  while (!reader.at_end()) {
    const name = reader.string();
    const data = reader.uint16_le();
    rows.push({ name: namespaced(name), data, state: typed_state(reader.root_compound()) });
  }
  return rows;
}

module.exports = { read_game_legacy_map, typed_state };

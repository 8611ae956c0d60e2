'use strict';
// Well-known blocks and the Bedrock state each must come out as, asked the way the
// format readers ask the registry. The table lives in known_cases.json so that a
// test of the library itself can read the same cases:
//   lookup: {"java": text} | {"schematic": [id, data]} | {"legacy": [name, data]}
//         | {"upgrade": state with version} | {"bdx_117": state of the 1.17.0 palette}
//   expect: {"name", "states"?}: the state's name and, when given, all its properties.

const fs = require('fs');
const path = require('path');
const texts = require('./texts');

const CASES = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'known_cases.json'), 'utf8'));

function typed_state(expected) {
  const states = Object.entries(expected.states || {}).map(([name, p]) => ({ name, type: texts.TYPE_CODES[p.type], value: p.value }));
  return { name: expected.name, states, version: expected.version || 0 };
}

// registry.old_1_17_index(state) gives a state's index in the 1.17.0 palette.
function look_up(registry, lookup) {
  if (lookup.java !== undefined) return registry.find_java_runtime_id(lookup.java);
  if (lookup.schematic !== undefined) return registry.find_schematic_runtime_id(...lookup.schematic);
  if (lookup.legacy !== undefined) return registry.find_legacy_runtime_id(...lookup.legacy);
  if (lookup.upgrade !== undefined) return registry.find_runtime_id(typed_state(lookup.upgrade));
  if (lookup.bdx_117 !== undefined) {
    const index = registry.old_1_17_index(typed_state(lookup.bdx_117));
    return index === undefined ? undefined : registry.bdx_117[index];
  }
  throw new Error(`unknown lookup ${JSON.stringify(lookup)}`);
}

// The problem of one case, or null.
function check_case(registry, { label, lookup, expect }) {
  const id = look_up(registry, lookup);
  if (id === undefined) return `${label}: does not resolve`;
  const state = registry.states_by_id.get(id);
  if (!state) return `${label}: resolves to unknown id ${id}`;
  const got = Object.fromEntries(state.states.map((p) => [p.name, p.value]));
  const want = expect.states;
  const ok = state.name === expect.name && (want === undefined
    || (Object.keys(got).length === Object.keys(want).length && Object.entries(want).every(([k, v]) => got[k] === v)));
  return ok ? null : `${label}: got ${state.name}${JSON.stringify(got)}, expected ${expect.name}${want === undefined ? '' : JSON.stringify(want)}`;
}

module.exports = { CASES, check_case };

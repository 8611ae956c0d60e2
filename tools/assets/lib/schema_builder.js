'use strict';
// Builds upgrade schema documents that bring the states of older palettes to the
// chosen palette. Each older state becomes a whole-state remap (or a rename when a
// block only changed its name); states of the chosen palette must come out of every
// schema unchanged, since states without a version pass through all of them.

const { compare_bytes, TYPE_WORDS } = require('./texts');
const { key_of } = require('./bedrock');

function typed_json(property) {
  if (property.type === 0) return { byte: Number(property.value) };
  if (property.type === 4) return { string: property.value };
  return { int: Number(property.value) };
}

function property_object(states) {
  const out = {};
  for (const p of states) out[p.name] = typed_json(p);
  return out;
}

function is_subset(small, large) {
  return small.states.every((p) => large.states.some((q) => q.name === p.name && q.type === p.type && q.value === p.value));
}

function version_fields(version) {
  const v = version >>> 0;
  return {
    maxVersionMajor: v >>> 24,
    maxVersionMinor: (v >>> 16) & 0xff,
    maxVersionPatch: (v >>> 8) & 0xff,
    maxVersionRevision: v & 0xff,
  };
}

// remaps: [{ from: state, to: state }] for one schema; target: the chosen palette.
// Returns the schema document, or null when nothing remains to say.
function build_schema(version, remaps, target) {
  const byName = new Map();
  for (const remap of remaps) {
    if (!byName.has(remap.from.name)) byName.set(remap.from.name, []);
    byName.get(remap.from.name).push(remap);
  }
  const renamedIds = {};
  const remappedStates = {};
  for (const name of [...byName.keys()].sort(compare_bytes)) {
    const list = byName.get(name);
    const current = target.states_of_name(name);
    if (current.length === 0 && is_pure_rename(list)) {
      renamedIds[name] = list[0].to.name;
      continue;
    }
    remappedStates[name] = rules_for(list, current);
  }
  if (Object.keys(renamedIds).length === 0 && Object.keys(remappedStates).length === 0) return null;
  const doc = version_fields(version);
  if (Object.keys(renamedIds).length > 0) doc.renamedIds = renamedIds;
  if (Object.keys(remappedStates).length > 0) doc.remappedStates = remappedStates;
  return doc;
}

function is_pure_rename(list) {
  const newName = list[0].to.name;
  return list.every((r) => r.to.name === newName && key_of({ ...r.from, name: newName }) === key_of(r.to));
}

// Rules of one old name, most specific first; states of the chosen palette that a
// less specific rule would catch get a rule that keeps them as they are.
function rules_for(list, current) {
  let rules = sorted(list.map((r) => ({ old: r.from.states, name: r.to.name, states: r.to.states })));
  for (let pass = 0; pass < 4; pass += 1) {
    const guards = current.filter((state) => {
      const catcher = rules.find((rule) => is_subset({ states: rule.old }, state));
      return catcher && !(catcher.name === state.name && key_of({ name: state.name, states: catcher.states }) === key_of(state));
    });
    if (guards.length === 0) break;
    rules = sorted([...rules, ...guards.map((state) => ({ old: state.states, name: state.name, states: state.states }))]);
  }
  return rules.map((rule) => {
    const out = {};
    if (rule.old.length > 0) out.oldState = property_object(rule.old);
    out.newName = rule.name;
    if (rule.states.length > 0) out.newState = property_object(rule.states);
    return out;
  });
}

function rule_key(rule) {
  return rule.old.map((p) => `${p.name}:${TYPE_WORDS[p.type]}=${p.value}`).join(',');
}

function sorted(rules) {
  const keyed = rules.map((rule) => [rule_key(rule), rule]);
  keyed.sort((a, b) => b[1].old.length - a[1].old.length || compare_bytes(a[0], b[0]));
  return keyed.map(([, rule]) => rule);
}

module.exports = { build_schema };

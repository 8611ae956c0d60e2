'use strict';
// The Java-edition side of the assets: Java text -> runtime identifier, Java block
// name -> default identifier, identifier -> Java state, and the ranks that pick one
// Java text when several map to the same Bedrock state.

const texts = require('./texts');
const java = require('./java');
const bedrock = require('./bedrock');
const { java_numbers, ordinal_properties, is_higher, nearest_donor } = require('./java_nearest');

function sorted_object(entries) {
  const out = {};
  for (const [k, v] of [...entries].sort((a, b) => texts.compare_bytes(a[0], b[0]))) out[k] = v;
  return out;
}

// Java text (canonical) -> runtime identifier of the chosen palette.
function java_to_runtime(src) {
  const map = new Map();
  const missing = [];
  for (const [javaText, bedrockText] of src.j2b) {
    const id = src.palette_index.get(bedrock.key_of(bedrock.parse_bedrock_text(bedrockText, src.types, 0)));
    if (id === undefined) missing.push(javaText);
    else map.set(javaText, id);
  }
  // Names the Java edition has since renamed still appear in older files.
  for (const [oldName, newName] of src.java_renames) {
    for (const [javaText, id] of [...map]) {
      const parsed = java.parse_text(javaText);
      if (parsed.name === newName) map.set(java.state_text(oldName, parsed.values), id);
    }
  }
  return { map, missing };
}

function java_default_runtime(src, javaIds) {
  const out = new Map();
  for (const def of src.java_defs.values()) {
    const id = javaIds.get(java.default_state_text(def));
    if (id !== undefined) out.set(def.name, id);
  }
  for (const [oldName, newName] of src.java_renames) if (out.has(newName)) out.set(oldName, out.get(newName));
  // Blocks of the table that the chosen Java list lacks: their first state.
  for (const [text, id] of javaIds) {
    const name = text.split('[')[0];
    if (!out.has(name)) out.set(name, id);
  }
  return out;
}

// Java block name -> the text of its default state, for the names (renamed ones
// too) whose default state the table knows: a partial Java text takes these
// values for the properties it leaves out.
function java_default_states(src, javaIds) {
  const out = new Map();
  const add = (name, def) => {
    const text = java.state_text(name, def.default_values);
    if (javaIds.has(text)) out.set(name, text);
  };
  for (const def of src.java_defs.values()) add(def.name, def);
  for (const [oldName, newName] of src.java_renames) {
    if (src.java_defs.has(newName)) add(oldName, src.java_defs.get(newName));
  }
  return out;
}

// Typed Java state for the writers: booleans as byte 0/1, numbers as int, else string.
function typed_java_state(text, defs) {
  const parsed = java.parse_text(text);
  const def = defs.get(parsed.name);
  const kinds = new Map(def ? def.properties.map((p) => [p.name, p.type]) : []);
  const states = {};
  for (const key of Object.keys(parsed.values).sort(texts.compare_bytes)) {
    const value = parsed.values[key];
    const kind = kinds.get(key) || (/^(true|false)$/.test(value) ? 'bool' : /^-?[0-9]+$/.test(value) ? 'int' : 'enum');
    if (kind === 'bool') states[key] = { type: 'byte', value: value === 'true' ? '1' : '0' };
    else if (kind === 'int') states[key] = { type: 'int', value };
    else states[key] = { type: 'string', value };
  }
  return { name: parsed.name, states };
}

// Bedrock blocks that several Java blocks of one family reach, where no Java block
// has the Bedrock name: the Java block chosen when the structure's block entity
// names no colour. A bed is red, as beds were before they had colours.
const FAMILY_DEFAULTS = new Map([
  ['minecraft:bed', 'minecraft:red_bed'],
  ['minecraft:standing_banner', 'minecraft:white_banner'],
  ['minecraft:wall_banner', 'minecraft:white_wall_banner'],
]);

// Bedrock blocks no Java block stands for: the writers write air for them.
const WITHOUT_JAVA_STATE = new Set(['minecraft:unknown']);

// How plainly a Java block stands for a Bedrock block: 2 for the Java block of the
// same name or the family default above, 1 for another current Java block, 0 for
// a name the Java edition has since renamed. A plain flower pot thus beats the
// potted plants, whose plant the Bedrock state does not hold.
function name_plainness(src, javaName, bedrockName) {
  if (javaName === bedrockName || FAMILY_DEFAULTS.get(bedrockName) === javaName) return 2;
  return src.java_defs.has(javaName) ? 1 : 0;
}

// The preferred Java text of each runtime identifier: of the Java texts that map to
// it, the plainest Java block (above), then the one closest to its block's default
// state (so a straight, dry stair rather than any stair of that facing), the
// package's Bedrock-to-Java entry breaking ties; without such texts the package's
// entry, else that of the nearest state of the same Bedrock name (below).
function java_texts_by_runtime(src, javaIds) {
  const fromPackage = new Map();
  for (const [bedrockText, javaText] of Object.entries(src.b2j)) {
    const id = src.palette_index.get(bedrock.key_of(bedrock.parse_bedrock_text(bedrockText, src.types, 0)));
    if (id !== undefined && !fromPackage.has(id)) fromPackage.set(id, texts.canonical_state_text(javaText));
  }
  const best = new Map();
  for (const text of [...src.j2b.keys()].sort(texts.compare_bytes)) {
    const id = javaIds.get(text);
    if (id === undefined) continue;
    if (WITHOUT_JAVA_STATE.has(src.palette[id].name)) continue;
    const score = [...own_text_score(src, text, src.palette[id].name), fromPackage.get(id) === text ? 1 : 0];
    if (!best.has(id) || is_higher(score, best.get(id).score)) best.set(id, { text, score });
  }
  const byId = new Map();
  for (const [id, { text }] of best) byId.set(id, text);
  for (const [id, text] of fromPackage) if (!byId.has(id) && !WITHOUT_JAVA_STATE.has(src.palette[id].name)) byId.set(id, text);
  const nearest = borrow_nearest_texts(src, javaIds, byId);
  return { byId, nearest };
}

// A state without a Java text of its own takes the Java text of the state of its
// Bedrock name that keeps the most of it (`nearest_donor`): the most properties
// with the same value, then the nearest value of the whole numbers the Java
// edition holds as numbers (beetroot growth 6 is Java age 3, as growth 7), then
// the plainest Java block and the most properties at its default, as above, then
// the lowest identifier. Only states with their own text lend, so the choice does
// not depend on the order states are filled in. Returns how many states borrowed.
function borrow_nearest_texts(src, javaIds, byId) {
  const pairsByName = group_by_name(src, [...javaIds].map(([text, id]) => ({ id, numbers: java_numbers(text) })));
  const donorsByName = group_by_name(src, [...byId.keys()].sort((a, b) => a - b)
    .map((id) => ({ id, tie: own_text_score(src, byId.get(id), src.palette[id].name) })));
  const ordinals = new Map();
  let borrowed = 0;
  src.palette.forEach((state, id) => {
    if (byId.has(id) || !donorsByName.has(state.name)) return;
    if (!ordinals.has(state.name)) ordinals.set(state.name, ordinal_properties(pairsByName.get(state.name) || []));
    byId.set(id, byId.get(nearest_donor(state, donorsByName.get(state.name), ordinals.get(state.name)).id));
    borrowed += 1;
  });
  return borrowed;
}

// Entries ({ id, ... }) under the Bedrock name of their identifier, each with its state.
function group_by_name(src, entries) {
  const out = new Map();
  for (const entry of entries) {
    const state = src.palette[entry.id];
    if (!out.has(state.name)) out.set(state.name, []);
    out.get(state.name).push({ ...entry, state });
  }
  return out;
}

// How well a Java text stands for a state of `bedrockName`, all else equal: the
// plainest Java block, then one the Java game keeps (below), then the most
// properties at that block's default.
function own_text_score(src, text, bedrockName) {
  return [name_plainness(src, java.parse_text(text).name, bedrockName), kept_by_the_game(text),
    default_agreement(text, src.java_defs)];
}

// The distance at which the Java game removes a leaf that is not persistent.
const LEAF_DECAY_DISTANCE = '7';

// 0 for a leaf the Java game removes on its next random tick (not persistent,
// at the decay distance, its block's default), else 1: a natural leaf is
// written nearer its log, and the game sets the true distance on its next update.
function kept_by_the_game(text) {
  const { values } = java.parse_text(text);
  return values.persistent === 'false' && values.distance === LEAF_DECAY_DISTANCE ? 0 : 1;
}

function default_agreement(text, defs) {
  const parsed = java.parse_text(text);
  const def = defs.get(parsed.name);
  if (!def) return 0;
  return Object.entries(parsed.values).filter(([k, v]) => def.default_values[k] === v).length;
}

function java_runtime_states(src, byId) {
  const out = [];
  for (const id of [...byId.keys()].sort((a, b) => a - b)) {
    const typed = typed_java_state(byId.get(id), src.java_defs);
    const element = { runtime: id, name: typed.name };
    if (Object.keys(typed.states).length > 0) element.states = typed.states;
    out.push(element);
  }
  return out;
}

// Where several Java texts reach one Bedrock state, rank them: the identifier's own
// Java text first, the rest in text order. A text alone on its state ranks first
// too, since an unranked text would lose every tie. Keys use the normalised value
// form under which the registry looks ranks up.
function java_conversion_order(javaIds, byId) {
  const groups = new Map();
  for (const [text, id] of javaIds) {
    if (!groups.has(id)) groups.set(id, []);
    groups.get(id).push(text);
  }
  const out = new Map();
  for (const [id, list] of groups) {
    const preferred = byId.get(id);
    list.sort((a, b) => (a === preferred ? -1 : b === preferred ? 1 : texts.compare_bytes(a, b)));
    list.forEach((text, rank) => {
      const key = texts.conversion_order_key(text);
      if (texts.canonical_state_text(key) === key && !out.has(key)) out.set(key, rank);
    });
  }
  return out;
}

module.exports = {
  sorted_object,
  java_to_runtime,
  java_default_runtime,
  java_default_states,
  java_texts_by_runtime,
  java_runtime_states,
  java_conversion_order,
};

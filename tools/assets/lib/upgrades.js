'use strict';
// Where each state of an older Bedrock palette lands in the chosen palette, and the
// upgrade schema files that say so: the game's own files, then one generated file
// for the states they leave outside the chosen palette.
//
// For those, a state that the chosen palette still holds stays itself. A state that one of the
// rules of upgrade_rules.js speaks of becomes the current state nearest to what the
// rule makes of it. Otherwise it is matched through its Java-edition equivalent: in the first palette, from its own onwards,
// that still holds it and has Java tables, its Java state is taken and looked up in
// the chosen version's Java-to-Bedrock table, when that Java state stands for it
// faithfully (it maps back to the same state). Failing that: the current state of
// the same name with the most properties in common, the unfaithful Java match, the
// match of the nearest state of its name the Java tables cover, and last a current
// name spelled from the old one.

const bedrock = require('./bedrock');
const { JavaBridge } = require('./java_bridge');
const { build_schema } = require('./schema_builder');
const { parse_schema, apply_upgrade_schemas } = require('./upgrade');
const { game_schema_files } = require('./game_data');
const { apply_name_rules, carry_renamed_properties, carry_shared_properties } = require('./upgrade_rules');

function nearest_same_name(state, candidates) {
  let best;
  let bestScore = -Infinity;
  for (const [id, other] of candidates) {
    let score = 0;
    for (const p of state.states) {
      const q = other.states.find((x) => x.name === p.name);
      score += q && q.type === p.type && q.value === p.value ? 2 : q ? 0 : -1;
    }
    score -= other.states.filter((q) => !state.states.some((p) => p.name === q.name)).length;
    if (score > bestScore) {
      best = id;
      bestScore = score;
    }
  }
  return best;
}

class UpgradePlanner {
  constructor(src) {
    this.src = src;
    this.bridge = new JavaBridge(src);
    this.byName = new Map();
    src.palette.forEach((state, id) => {
      if (!this.byName.has(state.name)) this.byName.set(state.name, []);
      this.byName.get(state.name).push([id, state]);
    });
    this.keysets = src.older.map((p) => new Set(p.states.map(bedrock.key_of)));
    this.palette_types = src.older.map((p) => bedrock.property_types([p.states]));
    this.siblings = new Map();
    this.property_names = new Map();
    for (const [name, list] of this.byName) this.property_names.set(name, new Set(list.flatMap(([, st]) => st.states.map((p) => p.name))));
  }

  states_of_name(name) {
    return (this.byName.get(name) || []).map(([, state]) => state);
  }

  // { id, how } for a state first seen in older palette number `from`.
  target_of(state, from) {
    const same = this.src.palette_index.get(bedrock.key_of(state));
    if (same !== undefined) return { id: same, how: 'unchanged' };
    const moved = apply_name_rules(state, (name) => this.property_names.get(name) || new Set());
    if (moved && this.byName.has(moved.name)) return { id: nearest_same_name(moved, this.byName.get(moved.name)), how: 'rule' };
    const found = this.matched_target(state, from);
    return found && this.with_renamed_properties(state, found);
  }

  // The found target with the old state's renamed properties carried into it, then
  // its shared ones, each only when the palette holds the result.
  with_renamed_properties(state, found) {
    const renamed = this.carried(found, carry_renamed_properties(state, this.src.palette[found.id]), 'rule');
    return this.carried(renamed, carry_shared_properties(state, this.src.palette[renamed.id]), renamed.how);
  }

  carried(found, states, how) {
    if (!states) return found;
    const id = this.src.palette_index.get(bedrock.key_of({ name: this.src.palette[found.id].name, states }));
    return id === undefined ? found : { id, how };
  }

  // Through the Java tables, the same name or a derived name.
  matched_target(state, from) {
    const src = this.src;
    const key = bedrock.key_of(state);
    let unfaithful;
    for (let i = from; i < src.older.length; i += 1) {
      const palette = src.older[i];
      if (!this.keysets[i].has(key)) break;
      if (!palette.tables_folder) continue;
      const tables = this.bridge.tables(palette.tables_folder, this.palette_types[i]);
      const javaText = tables.toJava.get(key);
      if (javaText === undefined) continue;
      const id = this.bridge.runtime_of_java(javaText);
      if (id === undefined) continue;
      if (tables.fromJava.get(javaText) === key) return { id, how: 'java' };
      if (unfaithful === undefined) unfaithful = id;
    }
    const candidates = this.byName.get(state.name);
    if (candidates) return { id: nearest_same_name(state, candidates), how: 'name' };
    if (unfaithful !== undefined) return { id: unfaithful, how: 'java' };
    return this.sibling_target(state, from) || this.derived_name_target(state);
  }

  // Last resort for blocks the Java tables never knew: a current name spelled from
  // the old one, in snake case; with a string property's value folded into it (the
  // way colours were split into blocks of their own), or standing for it when the
  // property names a type; or the old name's last word (lava_cauldron, cauldron).
  derived_name_target(state) {
    const bare = state.name.slice('minecraft:'.length);
    const snake = bare.replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase();
    const options = [[`minecraft:${snake}`, null]];
    for (const p of state.states) {
      if (p.type !== 4) continue;
      for (const value of p.value === 'silver' ? ['silver', 'light_gray'] : [p.value]) {
        if (p.name.endsWith('_type')) options.push([`minecraft:${value}`, p.name]);
        for (const name of this.byName.keys()) {
          const short = name.slice('minecraft:'.length);
          if (short.replace(`${value}_`, '') === bare || short.replace(`_${value}`, '') === bare) options.push([name, p.name]);
        }
      }
    }
    options.push([`minecraft:${snake.split('_').pop()}`, null]);
    for (const [name, folded] of options) {
      const candidates = this.byName.get(name);
      if (!candidates) continue;
      const rest = { ...state, states: state.states.filter((p) => p.name !== folded) };
      return { id: nearest_same_name(rest, candidates), how: 'derived' };
    }
    return null;
  }

  // A state the Java tables leave out (a Bedrock-only bit set, say) follows the
  // nearest state of its name in the same palette that they do cover.
  sibling_target(state, from) {
    const src = this.src;
    const key = bedrock.key_of(state);
    for (let i = from; i < src.older.length && this.keysets[i].has(key); i += 1) {
      if (!src.older[i].tables_folder) continue;
      const siblings = this.covered_siblings(i, state.name);
      if (siblings.length > 0) return { id: nearest_same_name(state, siblings), how: 'sibling' };
    }
    return null;
  }

  // [id, state] of the states of a name in older palette i that its Java tables cover.
  covered_siblings(i, name) {
    const cacheKey = `${i}|${name}`;
    if (this.siblings.has(cacheKey)) return this.siblings.get(cacheKey);
    const palette = this.src.older[i];
    const tables = this.bridge.tables(palette.tables_folder, this.palette_types[i]);
    const out = [];
    for (const other of palette.states) {
      if (other.name !== name) continue;
      const javaText = tables.toJava.get(bedrock.key_of(other));
      const id = javaText === undefined ? undefined : this.bridge.runtime_of_java(javaText);
      if (id !== undefined) out.push([id, other]);
    }
    this.siblings.set(cacheKey, out);
    return out;
  }
}

// Old states after the game's schemas, each with the state of the older palette it
// comes from (the newest palette's reading first) and the palette's number.
function after_game_schemas(src, gameSchemas) {
  const out = [];
  for (let index = src.older.length - 1; index >= 0; index -= 1) {
    for (const state of src.older[index].states) out.push({ state, index, up: apply_upgrade_schemas(gameSchemas, state) });
  }
  return out;
}

// The game's schemas first, unchanged; then one generated file, for the states they
// leave outside the chosen palette (changes after the last version they reach, and
// old names of the legacy tables), each to the target the planner finds for the
// state it came from.
function plan_upgrades(src, extra_states) {
  const planner = new UpgradePlanner(src);
  const gameFiles = game_schema_files();
  const gameSchemas = gameFiles.map((file) => parse_schema(file.doc));
  const targets = new Map();
  const leftovers = new Map();
  for (const { state, index, up } of after_game_schemas(src, gameSchemas)) {
    const key = bedrock.key_of(state);
    if (targets.has(key)) continue;
    const upKey = bedrock.key_of(up);
    const landed = src.palette_index.get(upKey);
    if (landed !== undefined) {
      targets.set(key, { state, target: { id: landed, how: landed === src.palette_index.get(key) ? 'unchanged' : 'game' } });
      continue;
    }
    // A state the game's schemas changed is planned from what they made of it.
    const target = (upKey !== key && planner.target_of(up, index)) || planner.target_of(state, index);
    targets.set(key, { state, target });
    if (target && !leftovers.has(upKey)) leftovers.set(upKey, { from: up, to: src.palette[target.id] });
  }
  // Old names of the legacy tables that neither the palettes nor the game's schemas bring up.
  for (const state of extra_states) {
    const up = apply_upgrade_schemas(gameSchemas, state);
    const upKey = bedrock.key_of(up);
    if (src.palette_index.has(upKey) || leftovers.has(upKey)) continue;
    const candidates = planner.byName.get(up.name);
    const id = candidates ? nearest_same_name(up, candidates) : undefined;
    if (id !== undefined) leftovers.set(upKey, { from: up, to: src.palette[id] });
  }
  const files = [...gameFiles];
  const doc = build_schema(src.palette[0].version, [...leftovers.values()], planner);
  if (doc) files.push({ name: GENERATED_SCHEMA_FILE, doc });
  return { files, targets, planner, game_schemas: gameSchemas };
}

// Sorts after every file of the game's set, so it applies last.
const GENERATED_SCHEMA_FILE = '9000_after_game_schemas_to_current.json';

module.exports = { plan_upgrades };

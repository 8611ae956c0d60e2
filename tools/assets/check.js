#!/usr/bin/env node
'use strict';
// Validates a generated asset folder:  node check.js ASSETS_DIR
// The file and key rules of the library's loader, the coverage promises of the
// generator, and a table of well-known blocks resolved as the loader resolves them.
// Prints one line per check and closes with "N passed, M failed".

const fs = require('fs');
const path = require('path');
const data = require('./lib/package_data');
const bedrock = require('./lib/bedrock');
const java = require('./lib/java');
const texts = require('./lib/texts');
const rules = require('./lib/file_rules');
const { Registry } = require('./lib/registry');
const { CASES, check_case } = require('./lib/known_cases');
const nearest = require('./lib/java_nearest');
const game = require('./lib/game_data');
const { parse_schema, apply_upgrade_schemas } = require('./lib/upgrade');

const SIZE_LIMIT = 40 * 1024 * 1024;

function read_json(folder, file) {
  return JSON.parse(fs.readFileSync(path.join(folder, file), 'utf8'));
}

function folder_size(folder) {
  let total = 0;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    total += entry.isDirectory() ? folder_size(full) : fs.statSync(full).size;
  }
  return total;
}

function java_states_resolve(registry, manifest) {
  const defs = java.block_definitions(data.java_blocks(manifest.java_version));
  const misses = [];
  for (const def of defs.values()) {
    for (const values of java.expand_states(def)) {
      const text = java.state_text(def.name, values);
      if (registry.find_java_runtime_id(text) === undefined) misses.push(text);
    }
  }
  return misses;
}

function schematic_listed_resolve(registry) {
  const misses = [];
  for (const [key, text] of Object.entries(data.read_json('pc/common/legacy.json').blocks)) {
    const [block, value] = key.split(':').map(Number);
    if (block > 255 || value > 255) continue;
    const id = registry.find_schematic_runtime_id(block, value);
    const isAir = text.startsWith('minecraft:air');
    if (id === undefined || (!isAir && id === registry.air)) misses.push(`${key} ${text}`);
  }
  return misses;
}

// A Java text's pair gives the text's own Bedrock state, not air.
function schematic_java_pairs_agree(registry, reverse) {
  const misses = [];
  for (const [text, { block, data: value }] of Object.entries(reverse)) {
    const id = registry.find_schematic_runtime_id(block, value);
    if (id === undefined || id === registry.air || id !== registry.find_java_runtime_id(text)) misses.push(`${text} ${block}:${value}`);
  }
  return misses;
}

function old_palettes_upgrade(registry, versions) {
  const misses = [];
  for (const version of versions) {
    for (const state of data.bedrock_palette(version).map(bedrock.typed_state)) {
      if (registry.find_runtime_id(state) === undefined) misses.push(`${version} ${texts.java_state_text(state)}`);
    }
  }
  return misses;
}

// Every row of the game's own old-id map gives, by its old name and data value, the
// state the map names, brought up to date by the upgrade schemas.
function game_legacy_rows_agree(registry) {
  const misses = [];
  for (const row of game.game_legacy_map()) {
    const want = registry.find_runtime_id(row.state);
    if (want === undefined || registry.find_legacy_runtime_id(row.name, row.data) !== want) misses.push(`${row.name}:${row.data}`);
  }
  return misses;
}

// Every canonical state of a name the 1.12-era map lacks is what its own data value
// gives; the table holds exactly those pairs and the map's.
function game_data_values_agree(registry) {
  const mapNames = new Set(game.game_legacy_map().map((row) => row.name));
  const misses = [];
  let pairs = game.game_legacy_map().length;
  for (const { state, data } of game.canonical_states_with_data()) {
    if (mapNames.has(state.name)) continue;
    pairs += 1;
    const want = registry.state_ids.get(texts.state_key(state.name, state.states));
    if (want === undefined || registry.find_legacy_runtime_id(state.name, data) !== want) misses.push(`${state.name}:${data}`);
  }
  const held = Object.values(registry.mappings.legacy_to_runtime).reduce((n, row) => n + Object.keys(row).length, 0);
  if (held !== pairs) misses.push(`legacy_to_runtime holds ${held} pairs, the game's tables ${pairs}`);
  return misses;
}

// The game's schema files come first, unchanged; generated files only after them.
function game_schemas_first(folder) {
  const shipped = fs.readdirSync(path.join(folder, 'block_upgrade_schemas')).filter((n) => n.endsWith('.json')).sort();
  const problems = [];
  game.game_schema_files().forEach((file, i) => {
    if (shipped[i] !== file.name) {
      problems.push(`file ${i} is ${shipped[i]}, not ${file.name}`);
      return;
    }
    const text = fs.readFileSync(path.join(folder, 'block_upgrade_schemas', file.name), 'utf8');
    if (text !== file.text) problems.push(`${file.name} differs from the game's`);
  });
  return problems;
}

// Every current state, with no version and with its own, comes out of the schemas
// as the game's schemas alone bring it: generated rules never catch a current state.
function current_states_as_the_game(registry) {
  const gameSchemas = game.game_schema_files().map((file) => parse_schema(file.doc));
  const moved = [];
  for (const [id, state] of registry.states_by_id) {
    for (const version of [0, state.version]) {
      const up = apply_upgrade_schemas(gameSchemas, { ...state, version });
      const wanted = registry.state_ids.get(texts.state_key(up.name, up.states));
      if (registry.find_runtime_id({ ...state, version }) !== wanted) moved.push(`${id}@${version}`);
    }
  }
  return moved;
}

function legacy_entries_resolve(registry) {
  const misses = [];
  for (const [name, row] of Object.entries(registry.mappings.legacy_to_runtime)) {
    for (const key of Object.keys(row)) if (registry.find_legacy_runtime_id(name, Number(key)) === undefined) misses.push(`${name}:${key}`);
  }
  return misses;
}

// The Java text of a writer state: flags as true/false, everything else as written.
function runtime_state_text(element) {
  const pairs = Object.entries(element.states || {}).map(([key, p]) => [key, p.type === 'byte' ? (p.value === '0' ? 'false' : 'true') : p.value]);
  return java.state_text(texts.normalize_block_name(element.name), Object.fromEntries(pairs));
}

// Every Bedrock state the writers give a Java state keeps as much of itself through
// it (the Bedrock state that Java state reads as) as through any Java text of its
// Bedrock name: no property the Java edition could hold is lost.
function java_choices_keep_most(registry, elements) {
  const byName = new Map();
  for (const [text, id] of registry.java_ids) {
    const name = registry.states_by_id.get(id).name;
    if (!byName.has(name)) byName.set(name, { pairs: [], ids: new Set() });
    byName.get(name).pairs.push({ state: registry.states_by_id.get(id), numbers: nearest.java_numbers(text) });
    byName.get(name).ids.add(id);
  }
  const ordinals = new Map();
  const problems = [];
  for (const element of elements) {
    const state = registry.states_by_id.get(element.runtime);
    const text = runtime_state_text(element);
    const read = registry.java_ids.get(texts.canonical_state_text(text));
    const candidates = byName.get(state.name);
    if (read === undefined || candidates === undefined) {
      problems.push(`${texts.java_state_text(state)} -> ${text}: no Java text of its name reads back`);
      continue;
    }
    if (!ordinals.has(state.name)) ordinals.set(state.name, nearest.ordinal_properties(candidates.pairs));
    const ordinal = ordinals.get(state.name);
    const kept = nearest.kept_of(state, registry.states_by_id.get(read), ordinal);
    const better = [...candidates.ids].find((id) => nearest.is_higher(nearest.kept_of(state, registry.states_by_id.get(id), ordinal), kept));
    if (better !== undefined) problems.push(`${texts.java_state_text(state)} -> ${text}, nearer ${texts.java_state_text(registry.states_by_id.get(better))}`);
  }
  return problems;
}

function attach_1_17_index(registry) {
  const palette = data.bedrock_palette('1.17.0').map(bedrock.typed_state);
  const index = new Map(palette.map((state, i) => [bedrock.key_of(state), i]).reverse());
  registry.old_1_17_index = (state) => index.get(texts.state_key(texts.normalize_block_name(state.name), state.states));
  return palette.length;
}

function run(folder) {
  const results = [];
  const check = (label, problems) => results.push({ label, problems });
  const manifest = read_json(folder, 'manifest.json');
  check('manifest names the versions', ['package_version', 'bedrock_version', 'java_version']
    .filter((k) => typeof manifest[k] !== 'string').map((k) => `manifest.json: ${k} missing`));
  const mappings = read_json(folder, 'block_mappings_v1.json');
  const size = Array.isArray(mappings.palette) ? mappings.palette.length : 0;
  check('block_mappings_v1.json follows the loader rules', rules.check_mappings(mappings));
  check('schematic_reverse.json follows the loader rules', rules.check_schematic_reverse(read_json(folder, 'schematic_reverse.json'), size));
  check('schematic_java_reverse.json follows the loader rules', rules.check_schematic_java_reverse(read_json(folder, 'schematic_java_reverse.json')));
  check('java_conversion_order.json follows the loader rules', rules.check_conversion_order(read_json(folder, 'java_conversion_order.json'), size));
  check('java_runtime_states.json follows the loader rules', rules.check_runtime_states(read_json(folder, 'java_runtime_states.json'), size));
  check('block_upgrade_schemas load', rules.check_schema_folder(folder));
  const total = folder_size(folder);
  check('folder under 40 MB', total < SIZE_LIMIT ? [] : [`${total} bytes`]);
  if (results.some((r) => r.problems.length > 0)) return results;

  const registry = new Registry(folder);
  const bdxSize = attach_1_17_index(registry);
  check('bdx_117_indices covers the 1.17 palette', mappings.bdx_117_indices.length === bdxSize ? [] : [`${mappings.bdx_117_indices.length} != ${bdxSize}`]);
  check(`every Java ${manifest.java_version} state resolves`, java_states_resolve(registry, manifest));
  check('every listed pre-1.13 id:data resolves, non-air unless air', schematic_listed_resolve(registry));
  check('every Java text of schematic_java_reverse.json reads back from its pair', schematic_java_pairs_agree(registry, read_json(folder, 'schematic_java_reverse.json')));
  check('every legacy_to_runtime entry resolves', legacy_entries_resolve(registry));
  check('every old name:data of the game\'s map gives its state', game_legacy_rows_agree(registry));
  check('every canonical state of a newer name is its own data value', game_data_values_agree(registry));
  check('the game\'s upgrade schemas come first, unchanged', game_schemas_first(folder));
  check('every state of the older palettes upgrades', old_palettes_upgrade(registry, manifest.upgrade_from_versions));
  check('current states come through the upgrade as through the game\'s schemas', current_states_as_the_game(registry));
  check('every writer Java state keeps the most of its Bedrock state', java_choices_keep_most(registry, read_json(folder, 'java_runtime_states.json')));
  for (const known of CASES) {
    const problem = check_case(registry, known);
    check(`known case: ${known.label}`, problem ? [problem] : []);
  }
  return results;
}

function main(argv) {
  if (argv.length !== 1) {
    process.stderr.write('usage: node check.js ASSETS_DIR\n');
    return 2;
  }
  let results;
  try {
    results = run(path.resolve(argv[0]));
  } catch (error) {
    process.stdout.write(`asset check failed: ${error.message}\n0 passed, 1 failed\n`);
    return 1;
  }
  let failed = 0;
  for (const { label, problems } of results) {
    if (problems.length === 0) {
      process.stdout.write(`ok   ${label}\n`);
      continue;
    }
    failed += 1;
    process.stdout.write(`FAIL ${label}: ${problems.slice(0, 8).join('; ')}${problems.length > 8 ? `; ... (${problems.length})` : ''}\n`);
  }
  process.stdout.write(`${results.length - failed} passed, ${failed} failed\n`);
  return failed === 0 ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));

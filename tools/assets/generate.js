#!/usr/bin/env node
'use strict';
// Generates the block mapping assets from the game-data package:
//   node generate.js OUTPUT_DIR
// The output is deterministic; manifest.json is written last so that its presence
// and time mark a complete folder.

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const texts = require('./lib/texts');
const bedrock = require('./lib/bedrock');
const { load_sources } = require('./lib/sources');
const javaTables = require('./lib/java_tables');
const legacy = require('./lib/legacy_tables');
const { legacy_state_tables } = require('./lib/legacy_states');
const { plan_upgrades } = require('./lib/upgrades');
const { parse_schema, apply_upgrade_schemas } = require('./lib/upgrade');
const { Report } = require('./lib/report');
const { java_route_agreement } = require('./lib/java_route_agreement');
const { java_item_table } = require('./lib/java_items');

const MAPPING_FILE = 'block_mappings_v1.json';
// Where the game's own block data in game-data/bedrock comes from (its README).
const GAME_DATA_ORIGIN = 'pmmp/BedrockData bdb44a48fb6b, pmmp/BedrockBlockUpgradeSchema 5d7889c9a1cd';
const SCHEMA_DIR = 'block_upgrade_schemas';
// The older palettes whose upgrade is held against the Java route in the report.
const AGREEMENT_RANGE = { from: '1.16', below: '1.20' };

function write_json(file, value) {
  fs.writeFileSync(file, `${JSON.stringify(value)}\n`);
}

function prepare_output(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.rmSync(path.join(dir, 'manifest.json'), { force: true });
  const schemaDir = path.join(dir, SCHEMA_DIR);
  fs.rmSync(schemaDir, { recursive: true, force: true });
  fs.mkdirSync(schemaDir);
}

function palette_entries(src) {
  return src.palette.map((state) => {
    const entry = { name: state.name };
    if (state.states.length > 0) entry.states = bedrock.asset_states(state);
    entry.version = state.version >>> 0;
    return entry;
  });
}

// Resolution of a Bedrock state as the registry does it: upgrade, then the exact
// state (versioned or not), then the bare name's default.
function make_resolver(src, schemas) {
  const byName = new Map();
  src.palette.forEach((state, id) => {
    if (!byName.has(state.name) || state.states.length === 0) byName.set(state.name, id);
  });
  const known = new WeakMap();
  const resolve = (state) => {
    const up = apply_upgrade_schemas(schemas, state);
    const id = src.palette_index.get(texts.state_key(up.name, up.states));
    if (id !== undefined) return id;
    return up.states.length === 0 ? byName.get(texts.normalize_block_name(up.name)) : undefined;
  };
  // The same palette states are asked for by several tables and checks.
  return (state) => {
    if (!known.has(state)) known.set(state, resolve(state));
    return known.get(state);
  };
}

function older_states_newest_first(src, resolve) {
  const out = [];
  const seen = new Set();
  for (const palette of [...src.older].reverse()) {
    for (const state of palette.states) {
      const key = bedrock.key_of(state);
      if (seen.has(key) || src.palette_index.has(key)) continue;
      seen.add(key);
      const id = resolve(state);
      if (id !== undefined) out.push({ state, id });
    }
  }
  return out;
}

function palette_coverage(src, version, resolve, report) {
  const palette = src.older.find((p) => p.version === version);
  if (!palette) return null;
  const ids = [];
  const misses = [];
  for (const state of palette.states) {
    const id = resolve(state);
    ids.push(id);
    if (id === undefined) misses.push(texts.java_state_text(state));
  }
  report.count(`Bedrock ${version} palette states upgraded`, palette.states.length - misses.length, palette.states.length, misses);
  return ids;
}

// Java-edition tables of the chosen palette, with their coverage.
function build_java_side(src, report) {
  const java = javaTables.java_to_runtime(src);
  src.java_ids = java.map;
  report.count('Java-to-Bedrock entries mapped', src.j2b.size - java.missing.length, src.j2b.size, java.missing);
  report.java_coverage(src, java.map);
  const javaTexts = javaTables.java_texts_by_runtime(src, java.map);
  report.count('palette states with a Java-edition state', javaTexts.byId.size, src.palette.length,
    src.palette.map((s, id) => (javaTexts.byId.has(id) ? null : texts.java_state_text(s))).filter(Boolean));
  report.note(`palette states that borrow the Java state of a sibling: ${javaTexts.nearest}`);
  return {
    java_to_runtime: javaTables.sorted_object(java.map),
    java_default_runtime: javaTables.sorted_object(javaTables.java_default_runtime(src, java.map)),
    java_default_state: javaTables.sorted_object(javaTables.java_default_states(src, java.map)),
    conversion_order: javaTables.sorted_object(javaTables.java_conversion_order(java.map, javaTexts.byId)),
    runtime_states: javaTables.java_runtime_states(src, javaTexts.byId),
    texts_by_id: javaTexts.byId,
  };
}

// Upgrade schemas, the old Bedrock tables and the BDX 1.17 list, with their coverage.
function build_bedrock_side(src, report) {
  const legacyStates = legacy.bedrock_legacy_states(src);
  const plan = plan_upgrades(src, legacyStates.entries.map((e) => e.state));
  const resolve = make_resolver(src, plan.files.map((f) => parse_schema(f.doc)));
  report.upgrade_self_check(src, resolve, plan);
  const legacyIds = legacy.bedrock_legacy_ids(legacyStates.entries, resolve);
  const total = legacyStates.entries.length;
  report.count('old Bedrock name:data entries resolved', total - legacyIds.unresolved.length, total, legacyIds.unresolved);
  const canonical = src.canonical_data.map(({ state }) => state);
  report.count(`the game's canonical states in the chosen palette`, canonical.filter((s) => src.palette_index.has(bedrock.key_of(s))).length,
    src.palette.length, canonical.filter((s) => !src.palette_index.has(bedrock.key_of(s))).map(texts.java_state_text));
  report.note(`old Bedrock name:data rows from the game's data values of current names: ${legacyStates.from_canonical}`);
  report.listing(`old Bedrock name:data rows the game's maps lack, kept from minecraft-data`,
    legacyStates.fallback.map(legacy.legacy_row_text));
  palette_coverage(src, '1.16.201', resolve, report);
  const bdx = palette_coverage(src, '1.17.0', resolve, report) || [];
  report.agreement('older states of 1.16-1.19 upgraded as their own Java tables route them', java_route_agreement(plan.planner, resolve, AGREEMENT_RANGE));
  return {
    schema_files: plan.files,
    legacy: legacy.legacy_objects(legacyIds.byName, src),
    legacy_states: legacy_state_tables(src, older_states_newest_first(src, resolve)),
    bdx_117: bdx,
  };
}

function write_assets(outputDir, src, files, report) {
  prepare_output(outputDir);
  for (const file of files.schemas) {
    const target = path.join(outputDir, SCHEMA_DIR, file.name);
    // The game's own files go in as they are; generated ones are written out.
    if (file.text !== undefined) fs.writeFileSync(target, file.text);
    else write_json(target, file.doc);
  }
  write_json(path.join(outputDir, MAPPING_FILE), files.mappings);
  write_json(path.join(outputDir, 'schematic_reverse.json'), files.schematic_reverse);
  write_json(path.join(outputDir, 'schematic_java_reverse.json'), files.schematic_java_reverse);
  write_json(path.join(outputDir, 'java_conversion_order.json'), files.conversion_order);
  write_json(path.join(outputDir, 'java_runtime_states.json'), files.runtime_states);
  write_json(path.join(outputDir, 'java_items.json'), files.java_items);
  report.note(`versions: Bedrock ${src.bedrock_version}, Java ${src.java_version}, minecraft-data ${src.package_version}, `
    + `the game's data of game-data/bedrock`);
  fs.writeFileSync(path.join(outputDir, 'coverage_report.txt'), report.full_text());
  write_json(path.join(outputDir, 'manifest.json'), {
    generator: 'tools/assets/generate.js',
    package: 'minecraft-data',
    package_version: src.package_version,
    game_data: GAME_DATA_ORIGIN,
    bedrock_version: src.bedrock_version,
    bedrock_block_version: src.palette[0].version >>> 0,
    java_version: src.java_version,
    upgrade_from_versions: src.older.map((p) => p.version),
    schema_files: files.schemas.map((f) => f.name),
    palette_states: src.palette.length,
  });
}

function generate(outputDir) {
  const started = Date.now();
  const report = new Report();
  const src = load_sources();
  const air = src.palette_index.get(texts.state_key('minecraft:air', []));
  const javaSide = build_java_side(src, report);
  const pcLegacy = legacy.schematic_listed(src, (text) => src.java_ids.get(text));
  report.schematic(src, pcLegacy, air);
  const bedrockSide = build_bedrock_side(src, report);
  const mappings = {
    schema: 1,
    palette: palette_entries(src),
    schematic_indices: legacy.schematic_indices(pcLegacy.listed, air),
    bdx_117_indices: bedrockSide.bdx_117.map((id) => (id === undefined ? air : id)),
    java_to_runtime: javaSide.java_to_runtime,
    java_default_runtime: javaSide.java_default_runtime,
    java_default_state: javaSide.java_default_state,
    legacy_to_runtime: bedrockSide.legacy.toRuntime,
    legacy_default_runtime: bedrockSide.legacy.defaults,
    legacy_state_to_runtime: bedrockSide.legacy_states.ids,
    legacy_state_order: bedrockSide.legacy_states.orders,
  };
  write_assets(outputDir, src, {
    schemas: bedrockSide.schema_files,
    mappings,
    schematic_reverse: legacy.schematic_reverse(pcLegacy.listed, javaSide.texts_by_id),
    schematic_java_reverse: legacy.schematic_java_reverse(pcLegacy.listed),
    conversion_order: javaSide.conversion_order,
    runtime_states: javaSide.runtime_states,
    java_items: java_item_table(report),
  }, report);
  report.note(`written to ${outputDir} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  report.print();
}

// Half a million small state objects live through the run; a larger young
// generation keeps the collector from dominating it.
const HEAP_FLAG = '--max-semi-space-size=64';

function main(argv) {
  if (argv.length !== 1) {
    process.stderr.write('usage: node generate.js OUTPUT_DIR\n');
    return 2;
  }
  if (!process.execArgv.includes(HEAP_FLAG)) {
    const child = spawnSync(process.execPath, [HEAP_FLAG, __filename, ...argv], { stdio: 'inherit' });
    return child.status === null ? 1 : child.status;
  }
  generate(path.resolve(argv[0]));
  return 0;
}

process.exitCode = main(process.argv.slice(2));

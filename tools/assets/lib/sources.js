'use strict';
// Everything the generator reads from the game-data packages, gathered once: the
// chosen Bedrock palette with its Java tables, the chosen Java version, the older
// palettes, the legacy id tables and the game's own old-id map.

const data = require('./package_data');
const bedrock = require('./bedrock');
const java = require('./java');
const texts = require('./texts');
const { game_legacy_map, canonical_states_with_data } = require('./game_data');

// Newest Bedrock version whose own folder holds a palette and both Java tables.
function choose_bedrock_version() {
  const candidates = data.bedrock_palette_versions().filter((v) => data.java_tables_folder(v) === `bedrock/${v}`);
  return candidates[candidates.length - 1];
}

// Newest Java version every state of which the Java-to-Bedrock table knows.
function choose_java_version(j2b_keys) {
  const versions = data.release_versions('pc').filter((v) => data.java_block_folder(v)).reverse();
  for (const version of versions) {
    const defs = java.block_definitions(data.java_blocks(version));
    const complete = [...defs.values()].every((def) => java.expand_states(def).every((values) => j2b_keys.has(java.state_text(def.name, values))));
    if (complete) return version;
  }
  throw new Error('no Java version is fully covered by the Java-to-Bedrock table');
}

function index_palette(states) {
  const index = new Map();
  states.forEach((state, i) => {
    const key = bedrock.key_of(state);
    if (!index.has(key)) index.set(key, i);
  });
  return index;
}

function load_sources() {
  const bedrock_version = choose_bedrock_version();
  const palette = data.bedrock_palette(bedrock_version).map(bedrock.typed_state);
  const older_versions = data.bedrock_palette_versions().filter((v) => data.compare_versions(v, bedrock_version) < 0);
  const older = older_versions.map((version) => ({
    version,
    states: data.bedrock_palette(version).map(bedrock.typed_state),
    tables_folder: data.java_tables_folder(version),
  }));
  // Types of a name come from the newest palette that has it.
  const types = bedrock.property_types([palette, ...[...older].reverse().map((o) => o.states)]);
  const tables = data.java_tables(`bedrock/${bedrock_version}`);
  const j2b = new Map();
  for (const [javaText, bedrockText] of Object.entries(tables.j2b)) j2b.set(texts.canonical_state_text(javaText), bedrockText);
  const java_version = choose_java_version(j2b);
  const java_defs = java.block_definitions(data.java_blocks(java_version));
  const bedrock_blocks = data.bedrock_blocks(bedrock_version);
  return {
    package_version: data.package_version(),
    bedrock_version,
    java_version,
    palette,
    palette_index: index_palette(palette),
    bedrock_blocks,
    older,
    types,
    j2b,
    b2j: tables.b2j,
    java_defs,
    java_renames: java.renames_between('1.13', java_version),
    pc_legacy: data.read_json('pc/common/legacy.json').blocks,
    bedrock_legacy: data.read_json('bedrock/common/legacy.json').blocks,
    game_legacy: game_legacy_map(),
    canonical_data: canonical_states_with_data(),
  };
}

module.exports = { load_sources };

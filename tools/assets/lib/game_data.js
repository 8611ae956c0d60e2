'use strict';
// The game's own block data copied into game-data/bedrock (see its README): the
// upgrade schemas in file order, the canonical palette with the legacy data value
// of each state, and the 1.12-era map of old names with data values.

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { NetworkNbtReader } = require('./network_nbt');
const { read_game_legacy_map, typed_state } = require('./game_legacy_map');

const GAME_DATA_DIR = path.join(__dirname, '..', 'game-data', 'bedrock');
const SCHEMA_DIR = path.join(GAME_DATA_DIR, 'block_upgrade_schemas');

function read_gzip(name) {
  return zlib.gunzipSync(fs.readFileSync(path.join(GAME_DATA_DIR, name)));
}

// [{ name, text, doc }] in the order the registry applies them (file names, byte
// order); `text` is the file as the game's set has it, copied unchanged.
function game_schema_files() {
  return fs.readdirSync(SCHEMA_DIR).filter((name) => name.endsWith('.json')).sort().map((name) => {
    const text = fs.readFileSync(path.join(SCHEMA_DIR, name), 'utf8');
    return { name, text, doc: JSON.parse(text) };
  });
}

// [{ state, data }] of every canonical state in the game's order.
function canonical_states_with_data() {
  const reader = new NetworkNbtReader(read_gzip('canonical_block_states.nbt.gz'));
  const states = [];
  while (!reader.at_end()) states.push(typed_state(reader.root_compound()));
  const data = JSON.parse(fs.readFileSync(path.join(GAME_DATA_DIR, 'block_state_meta_map.json'), 'utf8'));
  if (data.length !== states.length) {
    throw new Error(`block_state_meta_map.json has ${data.length} values for ${states.length} canonical states`);
  }
  return states.map((state, i) => ({ state, data: data[i] }));
}

function game_legacy_map() {
  return read_game_legacy_map(read_gzip('r12_to_current_block_map.bin.gz'));
}

module.exports = { GAME_DATA_DIR, game_schema_files, canonical_states_with_data, game_legacy_map };

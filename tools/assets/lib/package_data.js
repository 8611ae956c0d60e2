'use strict';
// Access to the game-data packages: which version folders of minecraft-data exist,
// which serve the Java tables, and the files we read from them.

const fs = require('fs');
const path = require('path');
const { correct_java_tables } = require('./java_table_rules');

const package_root = path.dirname(require.resolve('minecraft-data/package.json'));
const data_root = path.join(package_root, 'minecraft-data', 'data');

function version_of(root) {
  return JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
}

function package_version() {
  return version_of(package_root);
}

function read_json(relative) {
  return JSON.parse(fs.readFileSync(path.join(data_root, relative), 'utf8'));
}

function exists(relative) {
  return fs.existsSync(path.join(data_root, relative));
}

function compare_versions(a, b) {
  const x = a.split('.').map(Number);
  const y = b.split('.').map(Number);
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d !== 0) return d;
  }
  return 0;
}

const data_paths = read_json('dataPaths.json');

// Release versions (digits and dots only) in ascending order.
function release_versions(edition) {
  return Object.keys(data_paths[edition]).filter((v) => /^\d+(\.\d+)*$/.test(v)).sort(compare_versions);
}

// Bedrock versions whose own folder holds a palette, ascending.
function bedrock_palette_versions() {
  return release_versions('bedrock').filter((v) => exists(`bedrock/${v}/blockStates.json`));
}

function bedrock_palette(version) {
  return read_json(`bedrock/${version}/blockStates.json`);
}

function bedrock_blocks(version) {
  return read_json(`bedrock/${version}/blocks.json`);
}

// Folder of the Java tables that serve a Bedrock version, or null.
function java_tables_folder(version) {
  const entry = data_paths.bedrock[version];
  if (!entry || !entry.blocksJ2B || !entry.blocksB2J) return null;
  return entry.blocksJ2B === entry.blocksB2J ? entry.blocksJ2B : null;
}

// The Java tables of a folder, with the rows the game reads otherwise corrected.
function java_tables(folder) {
  return correct_java_tables({ j2b: read_json(`${folder}/blocksJ2B.json`), b2j: read_json(`${folder}/blocksB2J.json`) });
}

function java_blocks(version) {
  return read_json(`${data_paths.pc[version].blocks}/blocks.json`);
}

function java_block_folder(version) {
  return data_paths.pc[version] && data_paths.pc[version].blocks;
}

module.exports = {
  package_version,
  read_json,
  compare_versions,
  release_versions,
  bedrock_palette_versions,
  bedrock_palette,
  bedrock_blocks,
  java_tables_folder,
  java_tables,
  java_blocks,
  java_block_folder,
};

'use strict';
// The Java item table of the assets: every Java item id to the game's item name
// and data value, from the copied Java-to-Bedrock item list brought to the
// game's current names by the game's own item renames.
//   java_items.json: {"schema": 1, "items": {"oak_door": "wooden_door", "red_bed": ["bed", 14], ...}}
// Names are written without the "minecraft:" namespace.

const fs = require('fs');
const path = require('path');

const DATA_DIR = path.join(__dirname, '..', 'game-data', 'java_items');
const NAMESPACE = 'minecraft:';

// Item ids Java renamed since 1.13, old id -> current id, so that older saves
// find their items too.
const JAVA_ITEM_RENAMES = {
  cactus_green: 'green_dye', // 1.14
  dandelion_yellow: 'yellow_dye', // 1.14
  rose_red: 'red_dye', // 1.14
  sign: 'oak_sign', // 1.14
  zombie_pigman_spawn_egg: 'zombified_piglin_spawn_egg', // 1.16
  grass_path: 'dirt_path', // 1.17
  grass: 'short_grass', // 1.20.3
  scute: 'turtle_scute', // 1.20.5
  chain: 'iron_chain', // 1.21.9
};

function read_json(name) {
  return JSON.parse(fs.readFileSync(path.join(DATA_DIR, name), 'utf8'));
}

function bare(name) {
  return name.startsWith(NAMESPACE) ? name.slice(NAMESPACE.length) : name;
}

// The game's current name of an item name and data value.
function current_name(renames, name, data) {
  const complex = renames.complex[name];
  if (complex && complex[String(data)] !== undefined) return { name: complex[String(data)], renamed: true };
  if (renames.simple[name] !== undefined) return { name: renames.simple[name], renamed: true };
  return { name, renamed: false };
}

// The list gives block items the data value of a block state; the game's items
// read a data value only where one item name stands for several Java items
// (the colours of beds and banners), so only those keep it.
function shared_names(list) {
  const uses = new Map();
  for (const entry of Object.values(list)) {
    uses.set(entry.bedrock_identifier, (uses.get(entry.bedrock_identifier) || 0) + 1);
  }
  return new Set([...uses].filter(([, count]) => count > 1).map(([name]) => name));
}

function java_item_table(report) {
  const list = read_json('geyser_items.json');
  const renames = read_json('r16_to_current_item_map.json');
  const shared = shared_names(list);
  const items = {};
  let renamed = 0;
  let withData = 0;
  for (const [javaId, entry] of Object.entries(list)) {
    const current = current_name(renames, entry.bedrock_identifier, entry.bedrock_data);
    if (current.renamed) renamed += 1;
    const keepsData = !current.renamed && shared.has(entry.bedrock_identifier) && entry.bedrock_data !== 0;
    if (keepsData) withData += 1;
    items[bare(javaId)] = keepsData ? [bare(current.name), entry.bedrock_data] : bare(current.name);
  }
  const missing = [];
  for (const [old, now] of Object.entries(JAVA_ITEM_RENAMES)) {
    if (items[old] !== undefined) continue;
    if (items[now] === undefined) missing.push(`${old} -> ${now}`);
    else items[old] = items[now];
  }
  const sorted = Object.fromEntries(Object.keys(items).sort().map((key) => [key, items[key]]));
  report.note(`Java items: ${Object.keys(list).length}, renamed by the game's item renames: ${renamed}, `
    + `keeping a data value: ${withData}`);
  report.count('old Java item ids given their current item', Object.keys(JAVA_ITEM_RENAMES).length - missing.length,
    Object.keys(JAVA_ITEM_RENAMES).length, missing);
  return { schema: 1, items: sorted };
}

module.exports = { java_item_table };

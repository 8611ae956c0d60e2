'use strict';
// A second reading of older palette states to hold the upgrade against: each state's
// Java-edition state in the Java tables of its own version, looked up in the chosen
// version's Java-to-Bedrock table. No maintained package carries the game's own
// upgrade of old palettes, so this is the nearest independent figure. The route
// loses what Java never had (a leaf's update bit, a chest facing down) and keeps the
// quirks of each version's tables, so a disagreement names a state to look at, not
// a fault of the upgrade.

const bedrock = require('./bedrock');
const texts = require('./texts');
const { compare_versions } = require('./package_data');

// Older palettes from version `from` up to but not including `below`, oldest first,
// each with its index.
function palettes_between(src, range) {
  return src.older.map((palette, index) => ({ palette, index }))
    .filter(({ palette }) => compare_versions(palette.version, range.from) >= 0 && compare_versions(palette.version, range.below) < 0);
}

// Identifier the Java route gives a state of palette number `from`: through the
// tables of the newest palette in range that holds it with the same version stamp,
// else of the first newer one that holds it at all; undefined when none routes it.
function routed_id(planner, holders, from, state) {
  const { src, bridge } = planner;
  const key = bedrock.key_of(state);
  const tried = [...holders].reverse().concat(src.older.slice(from + 1).map((palette, i) => ({ palette, index: from + 1 + i })));
  for (const { palette, index } of tried) {
    if (!palette.tables_folder || !planner.keysets[index].has(key)) continue;
    const javaText = bridge.tables(palette.tables_folder, planner.palette_types[index]).toJava.get(key);
    if (javaText !== undefined) return bridge.runtime_of_java(javaText);
  }
  return undefined;
}

// { total, agreeing, unrouted, moved, by_block } over the distinct (state, version
// stamp) pairs of the palettes of `range` ({ from, below }): `moved` counts those the
// chosen palette lacks, which the upgrade must change; by_block names each
// disagreeing state under its block, as "old -> ours, route".
function java_route_agreement(planner, resolve, range) {
  const { src } = planner;
  const inRange = palettes_between(src, range);
  const holders = new Map();
  for (const entry of inRange) {
    for (const state of entry.palette.states) {
      const key = `${bedrock.key_of(state)}@${state.version}`;
      if (!holders.has(key)) holders.set(key, { state, list: [] });
      holders.get(key).list.push(entry);
    }
  }
  const result = { total: 0, agreeing: 0, unrouted: 0, moved: { total: 0, agreeing: 0 }, by_block: new Map() };
  for (const { state, list } of holders.values()) {
    const newest = list[list.length - 1].index;
    const routed = routed_id(planner, list, newest, state);
    if (routed === undefined) {
      result.unrouted += 1;
      continue;
    }
    const ours = resolve(state);
    const counts = src.palette_index.has(bedrock.key_of(state)) ? [result] : [result, result.moved];
    for (const count of counts) {
      count.total += 1;
      if (ours === routed) count.agreeing += 1;
    }
    if (ours === routed) continue;
    if (!result.by_block.has(state.name)) result.by_block.set(state.name, []);
    const text = (id) => (id === undefined ? 'none' : texts.java_state_text(src.palette[id]));
    result.by_block.get(state.name).push(`${texts.java_state_text(state)}@${state.version} -> ${text(ours)}, route ${text(routed)}`);
  }
  return result;
}

module.exports = { java_route_agreement };

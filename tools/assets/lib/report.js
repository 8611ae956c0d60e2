'use strict';
// The coverage report of a generation: what resolves, what does not, and the
// self-checks of the upgrade schemas.

const texts = require('./texts');
const java = require('./java');
const bedrock = require('./bedrock');
const { apply_upgrade_schemas } = require('./upgrade');

const SHOWN = 12;

class Report {
  constructor() {
    this.lines = [];
    this.full = [];
  }

  note(text) {
    this.lines.push(text);
    this.full.push(text);
  }

  count(label, resolved, total, misses = []) {
    const share = total === 0 ? 100 : (100 * resolved) / total;
    this.lines.push(`${label}: ${resolved}/${total} (${share.toFixed(2)}%)`);
    this.full.push(this.lines[this.lines.length - 1], ...misses.map((miss) => `  unresolved: ${miss}`));
    if (misses.length > 0) {
      const shown = misses.slice(0, SHOWN).join(', ');
      this.lines.push(`  unresolved (${misses.length}): ${shown}${misses.length > SHOWN ? ', ...' : ''}`);
    }
  }

  // Rows worth naming that are no failure: counted here, listed in full in the file.
  listing(label, rows) {
    this.lines.push(`${label}: ${rows.length}`);
    this.full.push(this.lines[this.lines.length - 1], ...rows.map((row) => `  ${row}`));
  }

  java_coverage(src, javaIds) {
    let total = 0;
    const misses = [];
    for (const def of src.java_defs.values()) {
      for (const values of java.expand_states(def)) {
        total += 1;
        const text = java.state_text(def.name, values);
        if (!javaIds.has(text)) misses.push(text);
      }
    }
    this.count(`Java ${src.java_version} states resolved`, total - misses.length, total, misses);
  }

  schematic(src, pcLegacy, air) {
    const airLike = [];
    for (const [index, entry] of pcLegacy.listed) {
      if (entry.id === air && index >> 8 !== 0) airLike.push(`${index >> 8}:${index & 255}`);
    }
    this.count('pre-1.13 Java id:data entries resolved', pcLegacy.listed.size, pcLegacy.total, pcLegacy.unresolved);
    this.count('pre-1.13 Java id:data entries of non-air blocks not resolving to air', pcLegacy.listed.size - airLike.length,
      pcLegacy.listed.size, airLike);
  }

  // Every current state must come through the schemas as the game's own schemas
  // bring it (mostly unchanged: red mushroom blocks of bits 10 and 15 become stems),
  // and every older state must land where the plan says.
  upgrade_self_check(src, resolve, plan) {
    const moved = [];
    src.palette.forEach((state) => {
      for (const version of [0, state.version]) {
        const wanted = src.palette_index.get(bedrock.key_of(apply_upgrade_schemas(plan.game_schemas, { ...state, version })));
        if (resolve({ ...state, version }) !== wanted) moved.push(`${texts.java_state_text(state)}@${version}`);
      }
    });
    this.count('current states upgraded as by the game\'s schemas alone', 2 * src.palette.length - moved.length, 2 * src.palette.length, moved);
    let total = 0;
    const wrong = [];
    const ways = {};
    for (const { state, target } of plan.targets.values()) {
      if (!target) continue;
      ways[target.how] = (ways[target.how] || 0) + 1;
      total += 1;
      if (resolve(state) !== target.id) wrong.push(`${texts.java_state_text(state)}@${state.version}`);
    }
    this.count('older states upgraded as planned', total - wrong.length, total, wrong);
    this.note(`older states by way of matching: ${Object.entries(ways).map(([k, v]) => `${k} ${v}`).join(', ')}`);
  }

  // Agreement of the upgrade with another reading of the same states: the figure,
  // the disagreements counted by block, and each one listed in the file.
  agreement(label, result) {
    const share = (count) => (count.total === 0 ? 100 : (100 * count.agreeing) / count.total).toFixed(2);
    this.note(`${label}: ${result.agreeing}/${result.total} (${share(result)}%); of the states the chosen palette lacks `
      + `${result.moved.agreeing}/${result.moved.total} (${share(result.moved)}%); ${result.unrouted} without a Java state`);
    const blocks = [...result.by_block.entries()].sort((a, b) => b[1].length - a[1].length || texts.compare_bytes(a[0], b[0]));
    if (blocks.length === 0) return;
    const counts = blocks.map(([name, list]) => `${name} ${list.length}`);
    this.lines.push(`  differing by block (${blocks.length}): ${counts.slice(0, SHOWN).join(', ')}${blocks.length > SHOWN ? ', ...' : ''}`);
    for (const [name, list] of blocks) this.full.push(`  ${name} ${list.length}`, ...list.map((row) => `    ${row}`));
  }

  print() {
    process.stdout.write(`${this.lines.join('\n')}\n`);
  }

  // The report with every unresolved entry listed.
  full_text() {
    return `${this.full.join('\n')}\n`;
  }
}

module.exports = { Report };

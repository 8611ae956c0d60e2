'use strict';
// The rows of the package's Java tables corrected by rule.

const test = require('node:test');
const assert = require('node:assert/strict');
const { correct_java_tables } = require('../lib/java_table_rules');

test('a lever keeps its power both ways, whatever its facing', () => {
  const j2b = {};
  const b2j = {};
  for (const [face, facing, direction] of [['floor', 'south', 'up_north_south'], ['ceiling', 'east', 'down_east_west'], ['wall', 'west', 'west']]) {
    for (const powered of [true, false]) {
      // The package's floor and ceiling rows follow the handle's look: the power inverted.
      const look = face === 'wall' ? powered : !powered;
      j2b[`minecraft:lever[face=${face},facing=${facing},powered=${powered}]`] = `minecraft:lever[lever_direction=${direction},open_bit=${look}]`;
      b2j[`minecraft:lever[lever_direction=${direction},open_bit=${look ? 1 : 0}]`] = `minecraft:lever[face=${face},facing=${facing},powered=${powered}]`;
    }
  }
  const corrected = correct_java_tables({ j2b, b2j });
  for (const [java, bedrock] of Object.entries(corrected.j2b)) {
    assert.equal(/powered=(\w+)/.exec(java)[1], /open_bit=(\w+)/.exec(bedrock)[1], java);
  }
  for (const [bedrock, java] of Object.entries(corrected.b2j)) {
    assert.equal(/open_bit=(\d)/.exec(bedrock)[1] === '1', /powered=(\w+)/.exec(java)[1] === 'true', bedrock);
    assert.match(java, /facing=(south|east|west)/);
  }
});

test('rows of other blocks stay as the package gives them', () => {
  const tables = {
    j2b: { 'minecraft:oak_door[powered=true]': 'minecraft:wooden_door[open_bit=false]' },
    b2j: { 'minecraft:wooden_door[open_bit=1]': 'minecraft:oak_door[powered=false]' },
  };
  assert.deepEqual(correct_java_tables(tables), tables);
});

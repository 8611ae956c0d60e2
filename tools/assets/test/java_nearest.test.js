'use strict';
// The Java state the writers get for a Bedrock state that no Java text reads as:
// the nearest state of its name with a text of its own, on small made-up tables.

const test = require('node:test');
const assert = require('node:assert/strict');
const texts = require('../lib/texts');
const java = require('../lib/java');
const bedrock = require('../lib/bedrock');
const { java_texts_by_runtime } = require('../lib/java_tables');

const BYTE = 0;
const INT = 2;

// A Java block: properties as [name, type, values], defaults as { name: value }.
function java_block(name, properties, default_values) {
  return { name, properties: properties.map(([n, type, values]) => ({ name: n, type, values })), default_values };
}

// Every combination of Bedrock property values: [[name, type, values], ...].
function bedrock_states(name, properties) {
  let states = [[]];
  for (const [key, type, values] of properties) {
    states = states.flatMap((partial) => values.map((value) => [...partial, { name: key, type, value }]));
  }
  return states.map((list) => ({ name, states: list.sort((a, b) => texts.compare_bytes(a.name, b.name)), version: 0 }));
}

// The generator's view of the tables: `blocks` are { java, bedrock, read } where
// `read` gives the Bedrock text a Java state's values are read as.
function sources(blocks) {
  const palette = blocks.flatMap((b) => bedrock_states(b.bedrock.name, b.bedrock.properties));
  const palette_index = new Map(palette.map((state, id) => [bedrock.key_of(state), id]));
  const types = bedrock.property_types([palette]);
  const j2b = new Map();
  const javaIds = new Map();
  for (const block of blocks) {
    for (const values of java.expand_states(block.java)) {
      const text = java.state_text(block.java.name, values);
      const bedrockText = block.read(values);
      j2b.set(text, bedrockText);
      javaIds.set(text, palette_index.get(bedrock.key_of(bedrock.parse_bedrock_text(bedrockText, types, 0))));
    }
  }
  const java_defs = new Map(blocks.map((b) => [b.java.name, b.java]));
  return { src: { palette, palette_index, types, j2b, b2j: {}, java_defs }, javaIds };
}

const FLAGS = ['true', 'false'];
const BITS = ['0', '1'];

const LEAVES = {
  java: java_block('minecraft:birch_leaves',
    [['distance', 'int', ['1', '2', '3', '4', '5', '6', '7']], ['persistent', 'bool', FLAGS], ['waterlogged', 'bool', FLAGS]],
    { distance: '7', persistent: 'false', waterlogged: 'false' }),
  bedrock: { name: 'minecraft:birch_leaves', properties: [['persistent_bit', BYTE, BITS], ['update_bit', BYTE, BITS]] },
  read: (v) => `minecraft:birch_leaves[persistent_bit=${v.persistent},update_bit=false]`,
};

const BEETROOT_GROWTH = { 0: 0, 1: 3, 2: 4, 3: 7 };
const BEETROOT = {
  java: java_block('minecraft:beetroots', [['age', 'int', ['0', '1', '2', '3']]], { age: '0' }),
  bedrock: { name: 'minecraft:beetroot', properties: [['growth', INT, ['0', '1', '2', '3', '4', '5', '6', '7']]] },
  read: (v) => `minecraft:beetroot[growth=${BEETROOT_GROWTH[v.age]}]`,
};

const TRIPWIRE = {
  java: java_block('minecraft:tripwire',
    ['attached', 'disarmed', 'east', 'north', 'powered', 'south', 'west'].map((n) => [n, 'bool', FLAGS]),
    { attached: 'false', disarmed: 'false', east: 'false', north: 'false', powered: 'false', south: 'false', west: 'false' }),
  bedrock: {
    name: 'minecraft:trip_wire',
    properties: ['attached_bit', 'disarmed_bit', 'powered_bit', 'suspended_bit'].map((n) => [n, BYTE, BITS]),
  },
  read: (v) => `minecraft:trip_wire[attached_bit=${v.attached},disarmed_bit=${v.disarmed},powered_bit=${v.powered},suspended_bit=true]`,
};

// A facing coded as a number: 0 and 1 (down, up) have no Java state, and 1 is
// no nearer to 2 (north) than to 5 (east), so the Java default decides.
const FACES = { north: 2, south: 3, west: 4, east: 5 };
const CODED_FACING = {
  java: java_block('minecraft:gizmo', [['facing', 'enum', Object.keys(FACES)]], { facing: 'east' }),
  bedrock: { name: 'minecraft:gizmo', properties: [['facing_direction', INT, ['0', '1', '2', '3', '4', '5']]] },
  read: (v) => `minecraft:gizmo[facing_direction=${FACES[v.facing]}]`,
};

test('a Bedrock state without a Java text keeps what Java holds and takes its defaults for the rest', () => {
  const { src, javaIds } = sources([LEAVES, BEETROOT, TRIPWIRE, CODED_FACING]);
  const { byId, nearest } = java_texts_by_runtime(src, javaIds);
  const chosen = (text) => byId.get(src.palette_index.get(bedrock.key_of(bedrock.parse_bedrock_text(text, src.types, 0))));
  const cases = [
    ['minecraft:birch_leaves[persistent_bit=true,update_bit=true]', 'minecraft:birch_leaves[distance=7,persistent=true,waterlogged=false]'],
    ['minecraft:birch_leaves[persistent_bit=false,update_bit=true]', 'minecraft:birch_leaves[distance=1,persistent=false,waterlogged=false]'],
    ['minecraft:birch_leaves[persistent_bit=false,update_bit=false]', 'minecraft:birch_leaves[distance=1,persistent=false,waterlogged=false]'],
    ['minecraft:birch_leaves[persistent_bit=true,update_bit=false]', 'minecraft:birch_leaves[distance=7,persistent=true,waterlogged=false]'],
    ['minecraft:beetroot[growth=1]', 'minecraft:beetroots[age=0]'],
    ['minecraft:beetroot[growth=2]', 'minecraft:beetroots[age=1]'],
    ['minecraft:beetroot[growth=5]', 'minecraft:beetroots[age=2]'],
    ['minecraft:beetroot[growth=6]', 'minecraft:beetroots[age=3]'],
    ['minecraft:trip_wire[attached_bit=true,disarmed_bit=false,powered_bit=true,suspended_bit=false]',
      'minecraft:tripwire[attached=true,disarmed=false,east=false,north=false,powered=true,south=false,west=false]'],
    ['minecraft:trip_wire[attached_bit=false,disarmed_bit=true,powered_bit=false,suspended_bit=false]',
      'minecraft:tripwire[attached=false,disarmed=true,east=false,north=false,powered=false,south=false,west=false]'],
    ['minecraft:gizmo[facing_direction=1]', 'minecraft:gizmo[facing=east]'],
    ['minecraft:gizmo[facing_direction=0]', 'minecraft:gizmo[facing=east]'],
  ];
  for (const [state, expected] of cases) assert.equal(chosen(state), expected, state);
  assert.equal(nearest, 2 + 4 + 8 + 2);
});

test('the choice does not depend on the order of the Java table', () => {
  const first = sources([TRIPWIRE, LEAVES, BEETROOT]);
  const second = sources([TRIPWIRE, LEAVES, BEETROOT]);
  second.src.j2b = new Map([...second.src.j2b].reverse());
  second.javaIds = new Map([...second.javaIds].reverse());
  assert.deepEqual([...java_texts_by_runtime(second.src, second.javaIds).byId].sort((a, b) => a[0] - b[0]),
    [...java_texts_by_runtime(first.src, first.javaIds).byId].sort((a, b) => a[0] - b[0]));
});

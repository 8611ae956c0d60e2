'use strict';
// The text forms and the upgrade rules the generator and the checker rely on,
// against the library's documented examples.

const test = require('node:test');
const assert = require('node:assert/strict');
const texts = require('../lib/texts');
const { parse_schema, apply_upgrade_schemas } = require('../lib/upgrade');
const { build_schema } = require('../lib/schema_builder');
const java = require('../lib/java');

const prop = (name, type, value) => ({ name, type, value });

test('canonical state texts', () => {
  const cases = [
    ['', 'minecraft:'],
    ['   ', 'minecraft:'],
    ['[a=b]', 'minecraft:[a=b]'],
    ['stone[]', 'minecraft:stone'],
    ['stone[a]', 'minecraft:stone'],
    ['stone[=x]', 'minecraft:stone[=x]'],
    ['stone[b=2,a=1,a=0]', 'minecraft:stone[a=0,a=1,b=2]'],
    ['stone[a=1', 'minecraft:stone[a=1]'],
    ['stone{a:1}', 'minecraft:stone'],
    ['stone[a=1]junk', 'minecraft:stone[a=1]'],
    ['  Stone_Stairs [ facing = north , half=bottom,waterlogged ]', 'minecraft:stone_stairs[facing=north,half=bottom]'],
  ];
  for (const [input, expected] of cases) assert.equal(texts.canonical_state_text(input), expected, input);
});

test('legacy, Java and key texts', () => {
  const props = [prop('minecraft:cardinal_direction', 4, 'north'), prop('open_bit', 0, '1'), prop('age', 2, '3')];
  assert.equal(texts.legacy_state_text(props), '{age:3,cardinal_direction:north,open_bit:1b}');
  assert.equal(texts.legacy_state_text([prop('a', 4, 'TRUE'), prop('b', 4, 'true')]), '{a:TRUE,b:1b}');
  assert.equal(texts.java_state_text({ name: 'furnace', states: [prop('lit', 0, '0'), prop('facing', 4, 'north')] }),
    'minecraft:furnace[facing=north,lit=false]');
  assert.equal(texts.conversion_order_key('Furnace[lit=TRUE,facing=North]'), 'minecraft:furnace[facing=north,lit=1]');
  assert.equal(texts.state_key('stone', [prop('stone_type', 4, 'granite')]), 'minecraft:stone|stone_type:4=granite');
  assert.equal(texts.versioned_state_key('stone', [], 7), 'minecraft:stone|7');
  for (const [input, expected] of [['TRUE', '1'], ['0B', '0'], ['+007', '7'], ['-0', '0'], ['North', 'north'], ['1e3', '1e3']]) {
    assert.equal(texts.normalize_state_value(input), expected, input);
  }
});

test('typed values and version packing of schema files', () => {
  const schema = parse_schema({
    maxVersionMajor: 1, maxVersionMinor: 21, maxVersionPatch: 60, maxVersionRevision: 33,
    addedProperties: { 'minecraft:x': { a: { byte: 300 }, b: { int: -1 }, c: { int: 4294967295 } } },
  });
  assert.equal(schema.version, 18168865);
  const added = schema.added_properties['minecraft:x'];
  assert.deepEqual([added.get('a').value, added.get('b').value, added.get('c').value], ['44', '-1', '-1']);
  assert.throws(() => parse_schema({ addedProperties: { 'minecraft:x': { a: { byte: 1.5 } } } }), /属性类型无效: a/);
});

test('applying schemas', () => {
  const flatten = parse_schema({
    maxVersionMajor: 1, maxVersionMinor: 20,
    remappedStates: { 'minecraft:wool': [{ newFlattenedName: { prefix: 'minecraft:', flattenedProperty: 'color', suffix: '_wool', flattenedValueRemaps: { silver: 'light_gray' } } }] },
    renamedIds: { 'minecraft:same': 'minecraft:same' },
    addedProperties: { 'minecraft:same': { a: { int: 5 } } },
  });
  const up = (state) => apply_upgrade_schemas([flatten], state);
  assert.deepEqual(up({ name: 'minecraft:wool', states: [prop('color', 4, 'silver')], version: 0 }),
    { name: 'minecraft:light_gray_wool', states: [], version: flatten.version });
  assert.equal(up({ name: 'minecraft:wool', states: [prop('color', 2, '3')], version: 0 }).name, 'minecraft:wool');
  const newer = { name: 'minecraft:wool', states: [prop('color', 4, 'red')], version: flatten.version + 1 };
  assert.equal(up(newer).name, 'minecraft:wool');
  const same = up({ name: 'minecraft:same', states: [prop('a', 2, '1')], version: 3 });
  assert.deepEqual(same, { name: 'minecraft:same', states: [prop('a', 2, '1')], version: flatten.version });
  const copy = parse_schema({ remappedStates: { 'minecraft:t': [{ newName: 'minecraft:u', newState: { facing: { string: 'up' } }, copiedState: ['facing'] }] } });
  assert.deepEqual(apply_upgrade_schemas([copy], { name: 'minecraft:t', states: [prop('facing', 4, 'east')], version: 0 }).states,
    [prop('facing', 4, 'east')]);
});

test('a state skips only the first schema of its version and goes through the later ones', () => {
  const renaming = (revision, from, to) => parse_schema({ maxVersionMajor: 1, maxVersionRevision: revision, renamedIds: { [from]: to } });
  const schemas = [renaming(5, 'minecraft:a', 'minecraft:b'), renaming(5, 'minecraft:b', 'minecraft:c'),
    renaming(6, 'minecraft:c', 'minecraft:d'), renaming(7, 'minecraft:d', 'minecraft:e')];
  const at = (revision) => ((1 << 24) | revision);
  const cases = [
    ['minecraft:a', at(4), 'minecraft:e'],
    ['minecraft:a', at(5), 'minecraft:a'],
    ['minecraft:b', at(5), 'minecraft:e'],
    ['minecraft:c', at(5), 'minecraft:e'],
    ['minecraft:c', at(6), 'minecraft:c'],
    ['minecraft:d', at(6), 'minecraft:e'],
    ['minecraft:d', at(7), 'minecraft:d'],
    ['minecraft:c', at(8), 'minecraft:c'],
  ];
  for (const [name, version, expected] of cases) {
    assert.equal(apply_upgrade_schemas(schemas, { name, states: [], version }).name, expected, `${name} at ${version}`);
  }
});

test('flattened properties of the game\'s files, by type', () => {
  const schema = parse_schema({
    maxVersionMajor: 1,
    flattenedProperties: {
      'minecraft:light_block': { prefix: 'minecraft:light_block_', flattenedProperty: 'level', flattenedPropertyType: 'int', suffix: '' },
      'minecraft:wool': { prefix: 'minecraft:', flattenedProperty: 'color', suffix: '_wool', flattenedValueRemaps: { silver: 'light_gray' } },
    },
    remappedStates: { 'minecraft:fan': [{ newFlattenedName: { prefix: 'minecraft:', flattenedProperty: 'kind', flattenedPropertyType: 'byte', suffix: '_fan', flattenedValueRemaps: { 0: 'tube' } } }] },
  });
  const cases = [
    [{ name: 'minecraft:light_block', states: [prop('level', 2, '7')], version: 0 }, 'minecraft:light_block_7', [], 1 << 24],
    [{ name: 'minecraft:light_block', states: [prop('level', 4, '7')], version: 0 }, 'minecraft:light_block', [prop('level', 4, '7')], 0],
    [{ name: 'minecraft:wool', states: [prop('color', 4, 'silver'), prop('x', 2, '1')], version: 0 }, 'minecraft:light_gray_wool', [prop('x', 2, '1')], 1 << 24],
    [{ name: 'minecraft:fan', states: [prop('kind', 0, '0')], version: 0 }, 'minecraft:tube_fan', [], 1 << 24],
  ];
  for (const [state, name, states, version] of cases) {
    assert.deepEqual(apply_upgrade_schemas([schema], state), { name, states, version });
  }
});

test('built schemas keep current states that a looser rule would catch', () => {
  const current = [
    { name: 'minecraft:b', states: [prop('a', 2, '1'), prop('n', 0, '1')], version: 9 },
    { name: 'minecraft:b', states: [prop('a', 2, '1'), prop('n', 0, '0')], version: 9 },
  ];
  const target = { states_of_name: (name) => current.filter((s) => s.name === name) };
  const remaps = [{ from: { name: 'minecraft:b', states: [prop('a', 2, '1')], version: 1 }, to: current[1] }];
  const schema = parse_schema(build_schema(1, remaps, target));
  for (const state of current) assert.deepEqual(apply_upgrade_schemas([schema], { ...state, version: 0 }).states, state.states);
  assert.deepEqual(apply_upgrade_schemas([schema], { ...remaps[0].from, version: 0 }).states, current[1].states);
});

test('Java renames and completion of partial states', () => {
  const block = (name, states = []) => ({ name, states, defaultState: 0, minStateId: 0 });
  const older = [block('a'), block('sign', [{ name: 'rotation', type: 'int', num_values: 2, values: ['0', '1'] }]), block('b')];
  const newer = [block('a'), block('oak_sign', [{ name: 'rotation', type: 'int', num_values: 2, values: ['0', '1'] }]), block('spruce_sign'), block('b')];
  const defs = java.block_definitions(newer);
  const renames = new Map([['minecraft:sign', 'minecraft:oak_sign']]);
  assert.equal(java.complete_state('minecraft:sign[rotation=7]', defs, renames), 'minecraft:oak_sign[rotation=0]');
  assert.equal(java.complete_state('minecraft:sign[rotation=1]', defs, renames), 'minecraft:oak_sign[rotation=1]');
  assert.equal(java.complete_state('minecraft:nothing', defs, renames), null);
  assert.deepEqual([...java.detect_step_renames(older, newer)], [['minecraft:sign', 'minecraft:oak_sign']]);
});

test('the game\'s old-id map: network NBT rows of old name, data value and state', () => {
  const { read_game_legacy_map } = require('../lib/game_legacy_map');
  const text = (s) => [s.length, ...Buffer.from(s)];
  const row = [
    ...text('minecraft:tnt'), 2, 0, // old name, data value 2 (uint16 little-endian)
    10, 0, // root compound, empty name
    8, ...text('name'), ...text('minecraft:tnt'),
    10, ...text('states'),
    1, ...text('allow_underwater_bit'), 1,
    3, ...text('explode_bit'), 0, // zigzag varint 0
    0,
    3, ...text('version'), 0x82, 0xc8, 0xa1, 0x11, // zigzag varint of 18100737
    0,
  ];
  const rows = read_game_legacy_map(Buffer.from(row));
  assert.deepEqual(rows, [{
    name: 'minecraft:tnt',
    data: 2,
    state: { name: 'minecraft:tnt', states: [prop('allow_underwater_bit', 0, '1'), prop('explode_bit', 2, '0')], version: 18100737 },
  }]);
  assert.throws(() => read_game_legacy_map(Buffer.from(row.slice(0, row.length - 3))), /ends early/);
});

test('upgrade rules: splits, renames and renamed properties', () => {
  const { apply_name_rules, carry_renamed_properties } = require('../lib/upgrade_rules');
  const names = new Map([
    ['minecraft:underwater_tnt', new Set(['explode_bit'])],
    ['minecraft:mangrove_propagule', new Set(['hanging', 'propagule_stage'])],
    ['minecraft:skeleton_skull', new Set(['facing_direction'])],
  ]);
  const of = (name) => names.get(name) || new Set();
  assert.deepEqual(apply_name_rules({ name: 'minecraft:tnt', states: [prop('allow_underwater_bit', 0, '1'), prop('explode_bit', 0, '0')] }, of),
    { name: 'minecraft:underwater_tnt', states: [prop('explode_bit', 0, '0')] });
  // A current TNT has no bit to split by: no rule speaks of it.
  assert.equal(apply_name_rules({ name: 'minecraft:tnt', states: [prop('explode_bit', 0, '0')] }, of), null);
  assert.deepEqual(apply_name_rules({ name: 'minecraft:mangrove_propagule_hanging', states: [prop('facing_direction', 2, '0'), prop('growth', 2, '3')] }, of),
    { name: 'minecraft:mangrove_propagule', states: [prop('facing_direction', 2, '0'), prop('hanging', 0, '1'), prop('propagule_stage', 2, '3')] });
  assert.deepEqual(apply_name_rules({ name: 'minecraft:skull', states: [prop('facing_direction', 2, '4')] }, of).name, 'minecraft:skeleton_skull');
  assert.equal(apply_name_rules({ name: 'minecraft:stone', states: [] }, of), null);
  // The facing of an old door is carried into the state the Java tables chose.
  const old = { name: 'minecraft:wooden_door', states: [prop('direction', 2, '1'), prop('open_bit', 0, '1')] };
  const chosen = { name: 'minecraft:wooden_door', states: [prop('minecraft:cardinal_direction', 4, 'south'), prop('open_bit', 0, '1')] };
  assert.deepEqual(carry_renamed_properties(old, chosen), [prop('minecraft:cardinal_direction', 4, 'west'), prop('open_bit', 0, '1')]);
  assert.equal(carry_renamed_properties({ ...old, states: [prop('direction', 2, '0')] }, chosen), null);
  assert.equal(carry_renamed_properties(old, { name: 'minecraft:x', states: [prop('facing_direction', 2, '3')] }), null);
});

test('upgrade rules: anvils by damage, sensor phases, heart states and shared properties', () => {
  const { apply_name_rules, carry_renamed_properties, carry_shared_properties } = require('../lib/upgrade_rules');
  const of = () => new Set(['minecraft:cardinal_direction']);
  assert.deepEqual(apply_name_rules({ name: 'minecraft:anvil', states: [prop('damage', 4, 'broken'), prop('direction', 2, '3')] }, of),
    { name: 'minecraft:damaged_anvil', states: [prop('minecraft:cardinal_direction', 4, 'east')] });
  const sensor = { name: 'minecraft:sculk_sensor', states: [prop('sculk_sensor_phase', 2, '2')] };
  assert.deepEqual(carry_renamed_properties({ name: 'minecraft:sculk_sensor', states: [prop('powered_bit', 0, '1')] }, sensor),
    [prop('sculk_sensor_phase', 2, '1')]);
  const heart = { name: 'minecraft:creaking_heart', states: [prop('creaking_heart_state', 4, 'uprooted'), prop('natural', 0, '0')] };
  assert.deepEqual(carry_renamed_properties({ name: 'minecraft:creaking_heart', states: [prop('active', 0, '1'), prop('natural', 0, '0')] }, heart),
    [prop('creaking_heart_state', 4, 'awake'), prop('natural', 0, '0')]);
  // A leaf's update bit, which the Java tables do not see, is kept; a property of
  // another type or one the target lacks is not.
  const leaves = { name: 'minecraft:oak_leaves', states: [prop('persistent_bit', 0, '1'), prop('update_bit', 0, '0')] };
  const oldLeaves = { name: 'minecraft:leaves', states: [prop('old_leaf_type', 4, 'oak'), prop('persistent_bit', 0, '0'), prop('update_bit', 0, '1')] };
  assert.deepEqual(carry_shared_properties(oldLeaves, leaves), [prop('persistent_bit', 0, '0'), prop('update_bit', 0, '1')]);
  assert.equal(carry_shared_properties({ name: 'minecraft:leaves', states: [prop('update_bit', 2, '1')] }, leaves), null);
  assert.equal(carry_shared_properties({ name: 'minecraft:leaves', states: [prop('old_leaf_type', 4, 'oak')] }, leaves), null);
});

test('pre-1.13 rows the flattening reads otherwise', () => {
  const { pre_1_13_rows } = require('../lib/legacy_tables');
  const rows = pre_1_13_rows({ '69:0': 'minecraft:lever[face=ceiling,facing=north,powered=false]', '1:0': 'minecraft:stone', '118:1': 'minecraft:cauldron[level=1]' });
  assert.equal(rows.get(1 * 256), 'minecraft:stone');
  assert.equal(rows.get(69 * 256), 'minecraft:lever[face=ceiling,facing=west,powered=false]');
  assert.equal(rows.get(69 * 256 + 13), 'minecraft:lever[face=floor,facing=north,powered=true]');
  assert.equal(rows.get(118 * 256 + 1), 'minecraft:water_cauldron[level=1]');
  assert.equal(rows.get(118 * 256), 'minecraft:cauldron');
  assert.equal(rows.get(132 * 256 + 7), 'minecraft:tripwire[attached=true,disarmed=false,powered=true]');
  assert.equal(rows.get(139 * 256 + 1), 'minecraft:mossy_cobblestone_wall[up=true]');
  assert.equal(rows.get(150 * 256 + 5), 'minecraft:comparator[facing=west,mode=subtract,powered=false]');
  assert.equal(rows.get(149 * 256 + 9), 'minecraft:comparator[facing=west,mode=compare,powered=true]');
});

test('Java texts of pre-1.13 pairs that the identifier alone does not tell apart', () => {
  const { schematic_java_reverse } = require('../lib/legacy_tables');
  const piston = (data, extended) => [33 * 256 + data, { id: 7, text: `minecraft:piston[extended=${extended},facing=down]` }];
  const listed = new Map([piston(8, true), piston(0, false), [1 * 256, { id: 1, text: 'minecraft:stone' }],
    [1 * 256 + 5, { id: 1, text: 'minecraft:stone' }]]);
  // The retracted piston and stone are what their identifiers already write;
  // the extended piston takes its first pair.
  assert.deepEqual(schematic_java_reverse(listed), { 'minecraft:piston[extended=true,facing=down]': { block: 33, data: 8 } });
});

test('agreement of the upgrade with the Java route, by block', () => {
  const { java_route_agreement } = require('../lib/java_route_agreement');
  const bedrock = require('../lib/bedrock');
  const state = (name, version, ...states) => ({ name, states, version });
  const log = state('minecraft:log', 5, prop('old_log_type', 4, 'birch'));
  const lichen = state('minecraft:glow_lichen', 5, prop('multi_face_direction_bits', 2, '4'));
  const moss = state('minecraft:moss', 5);
  const current = [state('minecraft:birch_log', 9), lichen, state('minecraft:glow_lichen', 9, prop('multi_face_direction_bits', 2, '16'))];
  const older = [{ version: '1.17.0', states: [log, lichen, moss], tables_folder: 'bedrock/1.17.0' },
    { version: '1.20.0', states: [], tables_folder: 'bedrock/1.20.0' }];
  const java = new Map([[bedrock.key_of(log), 'minecraft:birch_log'], [bedrock.key_of(lichen), 'minecraft:glow_lichen[north=true]']]);
  const planner = {
    src: { older, palette: current, palette_index: new Map(current.map((s, id) => [bedrock.key_of(s), id])) },
    keysets: older.map((p) => new Set(p.states.map(bedrock.key_of))),
    palette_types: older.map(() => new Map()),
    bridge: {
      tables: () => ({ toJava: java }),
      runtime_of_java: (text) => ({ 'minecraft:birch_log': 0, 'minecraft:glow_lichen[north=true]': 2 })[text],
    },
  };
  const ours = new Map([[log, 0], [lichen, 1]]);
  const result = java_route_agreement(planner, (s) => ours.get(s), { from: '1.16', below: '1.20' });
  assert.deepEqual([result.total, result.agreeing, result.unrouted, result.moved], [2, 1, 1, { total: 1, agreeing: 1 }]);
  assert.deepEqual([...result.by_block.keys()], ['minecraft:glow_lichen']);
  assert.match(result.by_block.get('minecraft:glow_lichen')[0], /bits=4\]@5 -> .*bits=4\], route .*bits=16\]$/);
});

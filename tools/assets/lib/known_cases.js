'use strict';
// Well-known blocks and the Bedrock state each must come out as, asked the way the
// format readers ask the registry.

const OLD_1_16 = 17825808; // block version of the 1.16.201 palette

const byte = (value) => ({ type: 0, value: String(value) });
const int = (value) => ({ type: 2, value: String(value) });
const str = (value) => ({ type: 4, value });

function bedrock_state(name, props, version) {
  const states = Object.entries(props).map(([key, p]) => ({ name: key, ...p }));
  return { name, states, version };
}

const java = (text) => (r) => r.find_java_runtime_id(text);
const schematic = (block, data) => (r) => r.find_schematic_runtime_id(block, data);
const legacy = (name, data) => (r) => r.find_legacy_runtime_id(name, data);
const upgraded = (name, props, version) => (r) => r.find_runtime_id(bedrock_state(name, props, version));
const bdx117 = (name, props) => (r) => {
  const index = r.old_1_17_index(name, props);
  return index === undefined ? undefined : r.bdx_117[index];
};

const CASES = [
  ['Java oak stairs facing east', java('minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=false]'),
    'minecraft:oak_stairs', { upside_down_bit: '0', weirdo_direction: '0' }],
  ['Java stone brick stairs upside down facing north', java('minecraft:stone_brick_stairs[facing=north,half=top,shape=straight,waterlogged=true]'),
    'minecraft:stone_brick_stairs', { upside_down_bit: '1', weirdo_direction: '3' }],
  ['Schematic 35:14 red wool', schematic(35, 14), 'minecraft:red_wool', {}],
  ['Schematic 17:1 spruce log', schematic(17, 1), 'minecraft:spruce_log', { pillar_axis: 'y' }],
  ['Schematic 17:6 birch log along x', schematic(17, 6), 'minecraft:birch_log', { pillar_axis: 'x' }],
  ['Schematic 44:8 upper smooth stone slab', schematic(44, 8), 'minecraft:smooth_stone_slab', { 'minecraft:vertical_half': 'top' }],
  ['Schematic 126:1 spruce slab', schematic(126, 1), 'minecraft:spruce_slab', { 'minecraft:vertical_half': 'bottom' }],
  ['Schematic 9:0 still water', schematic(9, 0), 'minecraft:water', { liquid_depth: '0' }],
  ['Schematic 55:3 redstone wire', schematic(55, 3), 'minecraft:redstone_wire', { redstone_signal: '3' }],
  ['Schematic 31:1 short grass', schematic(31, 1), 'minecraft:short_grass', {}],
  ['Schematic 64:8 upper oak door half', schematic(64, 8), 'minecraft:wooden_door', null],
  ['legacy planks data 3', legacy('planks', 3), 'minecraft:jungle_planks', {}],
  ['legacy wool data 14', legacy('minecraft:wool', 14), 'minecraft:red_wool', {}],
  ['legacy stone data 1', legacy('stone', 1), 'minecraft:granite', {}],
  ['legacy flowing_water data 0', legacy('flowing_water', 0), 'minecraft:flowing_water', { liquid_depth: '0' }],
  ['legacy redstone_torch data 5', legacy('redstone_torch', 5), 'minecraft:redstone_torch', { torch_facing_direction: 'top' }],
  ['1.16 wool white', upgraded('minecraft:wool', { color: str('white') }, OLD_1_16), 'minecraft:white_wool', {}],
  ['1.16 stone granite', upgraded('minecraft:stone', { stone_type: str('granite') }, OLD_1_16), 'minecraft:granite', {}],
  ['1.16 birch log along z', upgraded('minecraft:log', { old_log_type: str('birch'), pillar_axis: str('z') }, OLD_1_16),
    'minecraft:birch_log', { pillar_axis: 'z' }],
  ['1.16 top stone slab', upgraded('minecraft:stone_slab', { stone_slab_type: str('cobblestone'), top_slot_bit: byte(1) }, OLD_1_16),
    'minecraft:cobblestone_slab', { 'minecraft:vertical_half': 'top' }],
  ['1.16 water unversioned', upgraded('minecraft:water', { liquid_depth: int(0) }, 0), 'minecraft:water', { liquid_depth: '0' }],
  ['current oak stairs unversioned', upgraded('minecraft:oak_stairs', { upside_down_bit: byte(1), weirdo_direction: int(2) }, 0),
    'minecraft:oak_stairs', { upside_down_bit: '1', weirdo_direction: '2' }],
  ['Java oak door', java('minecraft:oak_door[facing=north,half=upper,hinge=left,open=false,powered=false]'),
    'minecraft:wooden_door', { door_hinge_bit: '0', 'minecraft:cardinal_direction': 'east', open_bit: '0', upper_block_bit: '1' }],
  ['Java repeater', java('minecraft:repeater[delay=2,facing=north,locked=false,powered=false]'),
    'minecraft:unpowered_repeater', { 'minecraft:cardinal_direction': 'north', repeater_delay: '1' }],
  ['Java redstone wire', java('minecraft:redstone_wire[east=none,north=none,power=15,south=none,west=none]'),
    'minecraft:redstone_wire', { redstone_signal: '15' }],
  ['Java water', java('minecraft:water[level=0]'), 'minecraft:water', { liquid_depth: '0' }],
  ['Java spruce slab top', java('minecraft:spruce_slab[type=top,waterlogged=false]'), 'minecraft:spruce_slab', { 'minecraft:vertical_half': 'top' }],
  ['Java old name grass_path', java('minecraft:grass_path'), 'minecraft:grass_path', {}],
  ['BDX 1.17 red wool', bdx117('wool', { color: str('red') }), 'minecraft:red_wool', {}],
  ['BDX 1.17 oak stairs', bdx117('oak_stairs', { upside_down_bit: byte(0), weirdo_direction: int(0) }), 'minecraft:oak_stairs',
    { upside_down_bit: '0', weirdo_direction: '0' }],
];

// Problems of one case against the registry; expected properties null = name only.
function check_case(registry, [label, lookup, name, props]) {
  const id = lookup(registry);
  if (id === undefined) return `${label}: does not resolve`;
  const state = registry.states_by_id.get(id);
  if (!state) return `${label}: resolves to unknown id ${id}`;
  const got = Object.fromEntries(state.states.map((p) => [p.name, p.value]));
  const ok = state.name === name && (props === null
    || (Object.keys(got).length === Object.keys(props).length && Object.entries(props).every(([k, v]) => got[k] === v)));
  return ok ? null : `${label}: got ${state.name}${JSON.stringify(got)}, expected ${name}${props === null ? '' : JSON.stringify(props)}`;
}

module.exports = { CASES, check_case };

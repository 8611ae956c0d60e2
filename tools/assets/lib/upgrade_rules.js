'use strict';
// Changes of the game's block states that the Java tables cannot show, because the
// Java edition never had the old form or reads it another way. One small table per
// kind of change; the upgrade planner asks them before it asks the Java tables.

const { compare_bytes } = require('./texts');

const CARDINAL_OF_DIRECTION = { 0: 'south', 1: 'west', 2: 'north', 3: 'east' };

// A property that took a new name, its values mapped: the old value decides the new
// property wherever the block's current state has it.
// A sculk sensor's power became its phase (off inactive, on active); a creaking
// heart's activity became its state (inactive uprooted, active awake).
const PROPERTY_RENAMES = [
  { from: 'direction', to: 'minecraft:cardinal_direction', type: 4, values: CARDINAL_OF_DIRECTION },
  { from: 'powered_bit', to: 'sculk_sensor_phase', type: 2, values: { 0: '0', 1: '1' } },
  { from: 'active', to: 'creaking_heart_state', type: 4, values: { 0: 'uprooted', 1: 'awake' } },
];

// A block that became several: the value of one property picks the new name, the
// other properties stay.
const BLOCK_SPLITS = [
  { name: 'minecraft:colored_torch_bp', property: 'color_bit', names: { 0: 'colored_torch_blue', 1: 'colored_torch_purple' } },
  { name: 'minecraft:colored_torch_rg', property: 'color_bit', names: { 0: 'colored_torch_red', 1: 'colored_torch_green' } },
  { name: 'minecraft:tnt', property: 'allow_underwater_bit', names: { 0: 'tnt', 1: 'underwater_tnt' } },
  {
    name: 'minecraft:quartz_block',
    property: 'chisel_type',
    names: { default: 'quartz_block', chiseled: 'chiseled_quartz_block', lines: 'quartz_pillar', smooth: 'smooth_quartz' },
  },
  {
    name: 'minecraft:anvil',
    property: 'damage',
    names: { undamaged: 'anvil', slightly_damaged: 'chipped_anvil', very_damaged: 'damaged_anvil', broken: 'damaged_anvil' },
  },
  {
    name: 'minecraft:coral_fan',
    property: 'coral_color',
    names: { blue: 'tube_coral_fan', pink: 'brain_coral_fan', purple: 'bubble_coral_fan', red: 'fire_coral_fan', yellow: 'horn_coral_fan' },
  },
  {
    name: 'minecraft:coral_fan_dead',
    property: 'coral_color',
    names: {
      blue: 'dead_tube_coral_fan', pink: 'dead_brain_coral_fan', purple: 'dead_bubble_coral_fan', red: 'dead_fire_coral_fan', yellow: 'dead_horn_coral_fan',
    },
  },
];

// A block that took a new name; `set` adds properties ([type code, value]),
// `rename` renames them.
// An old skull kept its kind in the block entity; the game reads the block as a
// skeleton skull. The experimental frames of 1.17 became the item frame.
const NAME_RENAMES = [
  { from: 'minecraft:skull', to: 'minecraft:skeleton_skull' },
  { from: 'minecraft:frog_egg', to: 'minecraft:frog_spawn' },
  { from: 'minecraft:mangrove_propagule_hanging', to: 'minecraft:mangrove_propagule', set: { hanging: [0, '1'] }, rename: { growth: 'propagule_stage' } },
  { from: 'minecraft:mysterious_frame', to: 'minecraft:frame' },
  { from: 'minecraft:mysterious_frame_slot', to: 'minecraft:frame' },
];

function with_property(states, property) {
  return [...states.filter((p) => p.name !== property.name), property].sort((a, b) => compare_bytes(a.name, b.name));
}

function split_or_rename(state) {
  const split = BLOCK_SPLITS.find((rule) => rule.name === state.name);
  if (split) {
    const decider = state.states.find((p) => p.name === split.property);
    const short = decider && split.names[decider.value];
    if (!short) return null;
    return { name: `minecraft:${short}`, states: state.states.filter((p) => p.name !== split.property) };
  }
  const rename = NAME_RENAMES.find((rule) => rule.from === state.name);
  if (!rename) return null;
  let states = state.states.map((p) => ({ ...p, name: (rename.rename && rename.rename[p.name]) || p.name }))
    .sort((a, b) => compare_bytes(a.name, b.name));
  for (const [name, [type, value]] of Object.entries(rename.set || {})) states = with_property(states, { name, type, value });
  return { name: rename.to, states };
}

function renamed_value(rule, state) {
  const old = state.states.find((p) => p.name === rule.from);
  return old === undefined ? undefined : rule.values[old.value];
}

// The states of `target` with each renamed property given the value the old state's
// property maps to; null when that changes nothing. `target` is the current state
// that the other means of the planner chose, so what they know of the other
// properties (a damaged anvil, a sensor's phase) stays.
function carry_renamed_properties(old, target) {
  let states = target.states;
  for (const rule of PROPERTY_RENAMES) {
    const value = renamed_value(rule, old);
    const now = states.find((p) => p.name === rule.to);
    if (value === undefined || !now || now.value === value) continue;
    states = with_property(states, { name: rule.to, type: rule.type, value });
  }
  return states === target.states ? null : states;
}

// The states of `target` with each property that the old state has under the same
// name and type set to the old value (a leaf's update bit, which the Java tables do
// not see); null when that changes nothing.
function carry_shared_properties(old, target) {
  let states = target.states;
  for (const property of old.states) {
    const now = states.find((p) => p.name === property.name);
    if (!now || now.type !== property.type || now.value === property.value) continue;
    states = with_property(states, property);
  }
  return states === target.states ? null : states;
}

// The state an old state becomes when a block split or took a new name, as
// { name, states } to be matched against the current palette, its renamed
// properties carried when the new block has them; null when no such rule speaks of it.
// property_names_of(name) gives the property names of a block's current states.
function apply_name_rules(state, property_names_of) {
  const moved = split_or_rename(state);
  if (!moved) return null;
  const current = property_names_of(moved.name);
  let states = moved.states;
  for (const rule of PROPERTY_RENAMES) {
    const value = renamed_value(rule, moved);
    if (value === undefined || current.has(rule.from) || !current.has(rule.to)) continue;
    states = with_property(states.filter((p) => p.name !== rule.from), { name: rule.to, type: rule.type, value });
  }
  return { name: moved.name, states };
}

module.exports = { apply_name_rules, carry_renamed_properties, carry_shared_properties };

// The block-entity compounds GangBan documents stand for, written by
// prismarine-nbt as little-endian NBT with an empty root name. Each case is
// spelled out here from the format's rules, not from the library.
// Prints one JSON object: case name -> hex bytes.
// Members are written in byte-wise key order, the order the library keeps.
'use strict';
const nbt = require('prismarine-nbt');

function sorted(members) {
  return Object.fromEntries(Object.entries(members).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}
const comp = (members) => nbt.comp(sorted(members));
const compounds = (list) => nbt.list({ type: 'compound', value: list.map((members) => sorted(members)) });

// A "cmds" object of the block-object layouts.
function cmdsBlock({ command = '', name = '', last = '', tick = 0, auto = 0, should = 0, condition = 0, on = 0, mode }) {
  const members = {
    id: nbt.string('CommandBlock'),
    Command: nbt.string(command),
    CustomName: nbt.string(name),
    LastOutput: nbt.string(last),
    TickDelay: nbt.int(tick),
    ExecuteOnFirstTick: nbt.byte(auto),
    TrackOutput: nbt.byte(should),
    conditionalMode: nbt.byte(condition),
    auto: nbt.byte(auto),
    Powered: nbt.byte(on),
  };
  if (mode !== undefined) members.LPCommandMode = nbt.int(mode);
  return members;
}

// A command object of the stream layouts.
function streamCommand({ command = '', name, delay, auto = 0, condition = 0, mode }) {
  const members = {
    id: nbt.string('CommandBlock'),
    Command: nbt.string(command),
    ExecuteOnFirstTick: nbt.byte(auto),
    TrackOutput: nbt.byte(0),
    conditionalMode: nbt.byte(condition),
    auto: nbt.byte(auto),
    Powered: nbt.byte(0),
    LPCommandMode: nbt.int(mode),
    LastOutput: nbt.string(''),
  };
  if (name !== undefined) members.CustomName = nbt.string(name);
  if (delay !== undefined) members.TickDelay = nbt.int(delay);
  return members;
}

const item = (slot, name, count, damage) => ({
  Slot: nbt.byte(slot), Name: nbt.string(name), Count: nbt.byte(count), Damage: nbt.short(damage),
});

const cases = {
  // {"mode": "Repeating"}
  cmds_repeating: cmdsBlock({ mode: 1 }),
  // every member set; "tick" 1e300 is clamped to the int32 range
  cmds_full: cmdsBlock({ command: 'say a', name: 'N', last: 'L', tick: 2147483647, auto: 1, should: 1, condition: 1, on: 1, mode: 2 }),
  // {"mode": "Chain ", "tick": -5.9}
  cmds_unknown_mode: cmdsBlock({ tick: -5 }),
  // {"tick": 4294967297, "mode": "TICK"}: integers wrap to 32 bits
  cmds_wrapped_tick: cmdsBlock({ tick: 1, mode: 0 }),
  // {"tick": true, "mode": "normal"}
  cmds_true_tick: cmdsBlock({ tick: 1, mode: 0 }),
  // {"delay": "abc", "auto": 1}, mode 7
  command_defaults: streamCommand({ mode: 7 }),
  // {"cmd": "say x", "name": "N", "delay": 20, "auto": true, "condition": true}, mode 1
  command_full: streamCommand({ command: 'say x', name: 'N', delay: 20, auto: 1, condition: 1, mode: 1 }),
  // {"cmd": 5, "name": 6, "delay": "-3"}, mode -2
  command_odd_members: streamCommand({ delay: -3, mode: -2 }),
  // [{"slot": 300, "ns": "minecraft:air", "num": 64, "aux": 70000}] on a chest
  chest_items: { id: nbt.string('Chest'), Items: compounds([item(44, 'minecraft:air', 64, 4464)]) },
  // [1, "a"] on a chest
  chest_no_items: { id: nbt.string('Chest') },
  // [{"ns": 4}, {"slot": "2", "num": 1.9, "aux": -1}] on stone: no id
  stone_items: { Items: compounds([item(0, '', 0, 0), item(2, '', 1, -1)]) },
};

const out = {};
for (const [name, members] of Object.entries(cases)) {
  out[name] = nbt.writeUncompressed(comp(members), 'little').toString('hex');
}
process.stdout.write(JSON.stringify(out));

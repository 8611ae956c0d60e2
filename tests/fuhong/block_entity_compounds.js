// The block-entity compounds the FuHong extras stand for, written by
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
// A list's compound elements are bare member maps.
const compounds = (list) => nbt.list({ type: 'compound', value: list.map((members) => sorted(members)) });

function commandBlock({ command, customName, tickDelay, auto, version, conditional = 0 }) {
  return {
    id: nbt.string('CommandBlock'),
    Command: nbt.string(command),
    CustomName: nbt.string(customName),
    ExecuteOnFirstTick: nbt.byte(1),
    auto: nbt.byte(auto),
    TickDelay: nbt.int(tickDelay),
    conditionalMode: nbt.byte(conditional),
    TrackOutput: nbt.byte(1),
    Version: nbt.int(version),
  };
}

function item(name, count, damage, slot) {
  const block = comp({ name: nbt.string(name), states: nbt.comp({}), val: nbt.short(0), version: nbt.int(17959425) });
  return { Name: nbt.string(name), Count: nbt.byte(count), Damage: nbt.short(damage), Slot: nbt.byte(slot), Block: block };
}

function container(id, items) {
  return { id: nbt.string(id), Findable: nbt.byte(0), IsOpened: nbt.byte(0), isMovable: nbt.byte(1), Items: compounds(items) };
}

function signText(text) {
  return comp({
    FilteredText: nbt.string(''), HideGlowOutline: nbt.byte(0), IgnoreLighting: nbt.byte(0),
    PersistFormatting: nbt.byte(1), SignTextColor: nbt.int(-16777216), Text: nbt.string(text), TextOwner: nbt.string(''),
  });
}

const cases = {
  // ["say execute", 20, "TRUE", "Bob"]
  command: commandBlock({ command: 'say execute', customName: 'Bob', tickDelay: 20, auto: 1, version: 38 }),
  // [null]
  command_null: commandBlock({ command: '<nil>', customName: '', tickDelay: 0, auto: 0, version: 19 }),
  // chest: [["apple", 3, 300, 1], {"ns": "stick", "num": 2}, [1, 2, 3], {"Name": ""}]: count 300 keeps its low byte
  chest: container('Chest', [item('minecraft:apple', 44, 3, 1), item('minecraft:stick', 2, 0, 0)]),
  // barrel with an extra that is no array
  empty_barrel: container('Barrel', []),
  // hanging sign: ["a", null, 3]
  hanging_sign: {
    id: nbt.string('HangingSign'), IsWaxed: nbt.byte(0), isMovable: nbt.byte(1),
    BackText: signText(''), FrontText: signText('a\n<nil>\n3'),
  },
  // version-2 items of a hopper: [{"name": "apple", "Damage": 1, "count": 2, "slot": 3}, {}]
  v2_items: {
    id: nbt.string('Hopper'),
    Items: compounds([
      { Name: nbt.string('minecraft:apple'), Damage: nbt.short(1), Count: nbt.byte(2), Slot: nbt.byte(3) },
      { Name: nbt.string(''), Damage: nbt.short(0), Count: nbt.byte(0), Slot: nbt.byte(0) },
    ]),
  },
  // version-2 command block: "c" data, then typed NBT text merged over it, conditional_bit=true
  v2_command: {
    ...commandBlock({ command: 'say e', customName: 'N', tickDelay: 5, auto: 1, version: 19, conditional: 1 }),
    LastOutput: nbt.string('x'),
  },
};

const out = {};
for (const [name, members] of Object.entries(cases)) {
  out[name] = nbt.writeUncompressed(comp(members), 'little').toString('hex');
}
process.stdout.write(JSON.stringify(out));

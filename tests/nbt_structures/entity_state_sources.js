// Writes the same small build twice with prismarine-nbt, apart from our
// writers: a Sponge schematic (version 2) of Java block texts, and an
// MCStructure of their Bedrock blocks whose block entities hold what Java
// keeps in the block (a chest's partner, a note block's pitch, a shulker
// box's facing, a piston arm's state), at world coordinates off the
// structure's own.
// Usage: node entity_state_sources.js <node_modules> <cases.json> <out.schem> <out.mcstructure>
// cases.json: {size: [x, y, z], origin: [x, y, z], cells: [{x, y, z, java,
//   bedrock: {name, states: {key: {type, value}}, version}, entity}]}, where
//   entity is null or {id, pair: [dx, dz], lead, note, facing, arm}, arm
//   {state, progress, sticky, attached: [[dx, dy, dz], ...]}.
'use strict';
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

const [casesPath, schemPath, structurePath] = process.argv.slice(3);
const { size, origin, cells } = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
const [sx, sy, sz] = size;

const { int, byte, string, compound, intList } = require('../node/nbt_tags.js');
const float = (value) => ({ type: 'float', value });
const { spongeSchemV2 } = require('../node/sponge_schem.js');

function writeSchem() {
  fs.writeFileSync(schemPath, spongeSchemV2(nbt, size, cells));
}

// A piston arm as the game keeps it: its state, how far out it is, and the
// cells (world coordinates, three ints each) of the blocks it moves.
function pistonArm([x, y, z], { state, progress, sticky, attached }) {
  const cells = (attached || []).flatMap(([dx, dy, dz]) => [x + dx, y + dy, z + dz]);
  return {
    State: byte(state), NewState: byte(state), Progress: float(progress), LastProgress: float(progress),
    Sticky: byte(sticky ? 1 : 0), AttachedBlocks: intList(cells), BreakBlocks: intList([]),
  };
}

function bedrockEntity(cell) {
  const { id, pair, lead, note, facing, arm } = cell.entity;
  const [x, y, z] = [origin[0] + cell.x, origin[1] + cell.y, origin[2] + cell.z];
  const fields = { id: string(id), isMovable: byte(1), x: int(x), y: int(y), z: int(z) };
  if (id === 'Chest' || id === 'ShulkerBox') fields.Items = { type: 'list', value: { type: 'end', value: [] } };
  if (pair) Object.assign(fields, { pairx: int(x + pair[0]), pairz: int(z + pair[1]), pairlead: byte(lead ? 1 : 0) });
  if (note !== undefined) fields.note = byte(note);
  if (facing !== undefined) fields.facing = byte(facing);
  if (arm) Object.assign(fields, pistonArm([x, y, z], arm));
  return compound({ block_entity_data: compound(fields) });
}

function writeStructure() {
  const palette = [{ name: string('minecraft:air'), states: compound({}), version: int(cells[0].bedrock.version) }];
  const keys = ['minecraft:air'];
  const indices = new Array(sx * sy * sz).fill(0);
  const positionData = {};
  for (const cell of cells) {
    const key = JSON.stringify(cell.bedrock);
    if (!keys.includes(key)) {
      keys.push(key);
      const states = Object.fromEntries(Object.entries(cell.bedrock.states).map(([k, s]) => [k, { type: s.type, value: s.type === 'string' ? s.value : Number(s.value) }]));
      palette.push({ name: string(cell.bedrock.name), states: compound(states), version: int(cell.bedrock.version) });
    }
    // MCStructure order: x outermost, then y, z innermost.
    const index = (cell.x * sy + cell.y) * sz + cell.z;
    indices[index] = keys.indexOf(key);
    if (cell.entity) positionData[String(index)] = bedrockEntity(cell);
  }
  const root = {
    type: 'compound',
    name: '',
    value: {
      format_version: int(1),
      size: intList([sx, sy, sz]),
      structure: compound({
        block_indices: { type: 'list', value: { type: 'list', value: [{ type: 'int', value: indices }, { type: 'int', value: indices.map(() => -1) }] } },
        entities: { type: 'list', value: { type: 'compound', value: [] } },
        palette: compound({
          default: compound({
            block_palette: { type: 'list', value: { type: 'compound', value: palette } },
            block_position_data: compound(positionData),
          }),
        }),
      }),
      structure_world_origin: intList(origin),
    },
  };
  fs.writeFileSync(structurePath, nbt.writeUncompressed(root, 'little'));
}

writeSchem();
writeStructure();

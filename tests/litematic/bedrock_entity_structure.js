// Writes a small MCStructure with prismarine-nbt, apart from our writer: a bed,
// a standing banner and a flower pot in a row, whose Bedrock block entities
// hold a blue bed colour, a black banner base and a bamboo plant.
// Usage: node bedrock_entity_structure.js <node_modules> <out.mcstructure>
const path = require('path');
const fs = require('fs');
const nbt = require(path.join(process.argv[2], 'prismarine-nbt'));

const VERSION = 18168865;
const int = (value) => ({ type: 'int', value });
const byte = (value) => ({ type: 'byte', value });
const string = (value) => ({ type: 'string', value });
const compound = (value) => ({ type: 'compound', value });
const intList = (values) => ({ type: 'list', value: { type: 'int', value: values } });

function block(name, states) {
  return { name: string(name), states: compound(states), version: int(VERSION) };
}

function entity(x, fields) {
  return compound({ block_entity_data: compound({ ...fields, x: int(x), y: int(0), z: int(0) }) });
}

const palette = [
  block('minecraft:bed', { direction: int(0), head_piece_bit: byte(0), occupied_bit: byte(0) }),
  block('minecraft:standing_banner', { ground_sign_direction: int(0) }),
  block('minecraft:flower_pot', { update_bit: byte(0) }),
];
const root = {
  type: 'compound',
  name: '',
  value: {
    format_version: int(1),
    size: intList([3, 1, 1]),
    structure: compound({
      block_indices: { type: 'list', value: { type: 'list', value: [{ type: 'int', value: [0, 1, 2] }, { type: 'int', value: [-1, -1, -1] }] } },
      entities: { type: 'list', value: { type: 'compound', value: [] } },
      palette: compound({
        default: compound({
          block_palette: { type: 'list', value: { type: 'compound', value: palette } },
          block_position_data: compound({
            0: entity(0, { id: string('Bed'), color: byte(11) }),
            1: entity(1, { id: string('Banner'), Base: int(0), Type: int(0) }),
            2: entity(2, { id: string('FlowerPot'), PlantBlock: compound(block('minecraft:bamboo', {})) }),
          }),
        }),
      }),
    }),
    structure_world_origin: intList([0, 0, 0]),
  },
};
fs.writeFileSync(process.argv[3], nbt.writeUncompressed(root, 'little'));

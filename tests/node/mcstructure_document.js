'use strict';
// An MCStructure file's document as prismarine-nbt writes it, for the scripts
// that build test structures by hand (not through the library).
const { int, string, compound, intList, compoundList } = require('./nbt_tags.js');

// The block version the game's 1.21.60 exports carry.
const VERSION = 18168865;

const paletteEntry = (name, states) =>
  compound({ name: string(name), states: compound(states), version: int(VERSION) });

// `primary` and `secondary`: the two layers' palette indices, z fastest, then y, then x.
function mcstructureDocument(size, palette, primary, secondary, positionData = {}) {
  return {
    type: 'compound',
    name: '',
    value: {
      format_version: int(1),
      size: intList(size),
      structure: compound({
        block_indices: { type: 'list', value: { type: 'list', value: [
          { type: 'int', value: primary }, { type: 'int', value: secondary }] } },
        entities: compoundList([]),
        palette: compound({ default: compound({ block_palette: compoundList(palette.map((e) => e.value)),
                                                block_position_data: compound(positionData) }) }),
      }),
      structure_world_origin: intList([0, 0, 0]),
    },
  };
}

module.exports = { VERSION, paletteEntry, mcstructureDocument };

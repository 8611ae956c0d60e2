'use strict';
// The item table built from the copied item data: the game's names, data
// values only where one name stands for several Java items, the game's own
// renames applied, and Java's old item ids kept.

const test = require('node:test');
const assert = require('node:assert/strict');
const { java_item_table } = require('../lib/java_items');

const quiet = { note() {}, count() {} };

test('Java items in the game\'s names and data values', () => {
  const { schema, items } = java_item_table(quiet);
  assert.equal(schema, 1);
  const cases = [
    ['oak_door', 'wooden_door'],
    ['cobblestone_stairs', 'stone_stairs'],
    ['item_frame', 'frame'],
    ['red_bed', ['bed', 14]],
    ['white_bed', 'bed'],
    ['white_banner', ['banner', 15]],
    // The list's data value of a block state; the game's granite item has none.
    ['granite', 'granite'],
    // Renamed by the game's own item map.
    ['light', 'light_block_0'],
    // Java's old ids.
    ['chain', 'iron_chain'],
    ['scute', 'turtle_scute'],
  ];
  for (const [java, expected] of cases) assert.deepEqual(items[java], expected, java);
  assert.deepEqual(Object.keys(items), [...Object.keys(items)].sort());
});

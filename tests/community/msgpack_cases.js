// Writes the BDS and NexusNP edge documents of the tests into a folder, each
// encoded by @msgpack/msgpack (a few bytes are appended by hand where a case
// needs an encoding the library does not choose).
'use strict';
const fs = require('fs');
const path = require('path');
const { encode } = require('@msgpack/msgpack');

const out = process.argv[2];
const write = (name, value, options = {}) => fs.writeFileSync(path.join(out, name), encode(value, options));
const writeBytes = (name, ...parts) => fs.writeFileSync(path.join(out, name), Buffer.concat(parts.map((p) => Buffer.from(p))));

write('one_stone.bds', [[['minecraft:stone', 0, 0, 0, 0, false]]]);
write('span.bds', [[['minecraft:stone', -5, 70, 3, 0, false], ['minecraft:dirt', 10, 70, 3, null, false]]]);
write('air_only.bds', [[['minecraft:stone', 1, 2, 3, 0, true], ['   ', 0, 0, 0, 0, false], ['minecraft:AIR', 4, 0, 0, 0, false]]]);
write('skipped_entries.bds', [[['minecraft:stone', 1, 2, 3, 0, true], ['  minecraft:dirt\t', 7, 8, 9, 0, false], ['minecraft:AIR', 4, 0, 0, 0, false]]]);
write('data_kinds.bds', [[
  ['minecraft:wool', 0, 0, 0, 1.5, false],
  ['minecraft:stone', 1, 0, 0, ' +3 ', false],
  ['minecraft:wool', 2, 0, 0, '[]', false],
  ['minecraft:wool', 3, 0, 0, '[color=red]', false],
  ['minecraft:wool', 4, 0, 0, 14, false],
  ['minecraft:wool', 5, 0, 0, 65550, false],
  ['minecraft:wool', 6, 0, 0, '', false],
  ['minecraft:wool', 7, 0, 0, 'red', false],
  ['minecraft:wool', 8, 0, 0, '[color=red,]', false],
  ['minecraft:nothing_like_it', 9, 0, 0, null, false],
  ['minecraft:nothing_like_it', 10, 0, 0, 3, false],
]], { forceFloat32: true });
// A seventh element holding a nested map, a second top-level element, and
// bytes after the top-level array.
writeBytes('extensions.bds',
  encode([[['minecraft:stone', 0, 0, 0, 0, false, { a: [1, { b: null }], c: new Uint8Array(3) }]], { ignored: true }]),
  [0xc1, 0xff, 0x00]);
write('same_position.bds', [[['minecraft:stone', 2, 2, 2, 0, false], ['minecraft:dirt', 2, 2, 2, 0, false]]]);
write('x_beyond_int32.bds', [[['minecraft:stone', 2147483648, 0, 0, 0, false]]]);
write('far_apart.bds', [[['minecraft:stone', -2147483648, 0, 0, 0, false], ['minecraft:stone', 2147483647, 0, 0, 0, false]]]);
write('short_entry.bds', [[['minecraft:stone', 0, 0, 0, 0]]]);
write('empty_blocks.bds', [[]]);
write('empty_top.bds', []);
write('offset_block.bds', [[['minecraft:stone', 0, 0, 0, 0, false], ['minecraft:dirt', 1, 0, 0, 0, false]]]);

write('np_short_top.np', [[['minecraft:stone', 0, 0, 0, 0]]]);
write('np_actor_map.np', [[['minecraft:wool', 3, -64, 1, 14], ['minecraft:stone', 0, -64, 0, 3, 'extra']], { a: [1, 2, { b: null }] }, 'more']);
write('np_text_data.np', [[['minecraft:stone', 0, 0, 0, '1']], []]);
write('np_nil_data.np', [[['minecraft:stone', 0, 0, 0, 0], ['minecraft:stone', 1, 0, 0, null]], []]);

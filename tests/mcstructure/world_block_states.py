#!/usr/bin/python3
"""Counts the first-layer cells of every block state in a Bedrock world folder,
read without the library: the database by plyvel, subchunks and their
little-endian NBT palettes by world_blocks.py's decoder. States keep their tag
types. Prints one JSON object: "name{sorted states}" -> cells.

usage: world_block_states.py WORLD
"""
import collections
import json
import os
import sys

import plyvel

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_pipeline"))
import world_blocks  # noqa: E402

TYPE_NAMES = {1: "byte", 2: "short", 3: "int", 4: "long", 8: "string"}


class TypedNbt(world_blocks.Nbt):
    """Scalars come back as "type:value", so a byte and an int differ."""

    def payload(self, kind):
        value = super().payload(kind)
        return "%s:%s" % (TYPE_NAMES[kind], value) if kind in TYPE_NAMES else value


# The subchunk decoder reads palettes with this parser; names come as "string:...".
world_blocks.Nbt = TypedNbt
db = plyvel.DB(sys.argv[1] + "/db", create_if_missing=False)
records = {key: value for key, value in db.iterator()}
db.close()
cells = collections.Counter()
for layers in world_blocks.world_blocks(records).values():
    cells.update(text[len("string:"):] for text in layers[0])
print(json.dumps(dict(cells), sort_keys=True))

#!/usr/bin/python3
"""The waterlogged cells of a Sponge schematic and the water its placement
left in a world, read without the library: the file by world_blocks.py's NBT
decoding in big-endian order and its own varint decoding, the world by the
payload cross-check's database reader and world_blocks.py's subchunk decoding.

usage: placed_schem_water.py FILE.schem [WORLD_FOLDER]
Prints one JSON object (the file's count alone without a world):
  version            the file's Sponge version
  file_waterlogged   cells whose palette text has waterlogged=true
  world_water        second-layer cells holding still water
"""
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_pipeline"))
from world_blocks import Nbt, read_database, world_blocks  # noqa: E402


def varints(data):
    value = shift = 0
    for byte in data:
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            yield value
            value = shift = 0


def file_facts(path):
    reader = Nbt(gzip.open(path).read(), order=">")
    kind = reader.take("B")
    reader.text()
    root = reader.payload(kind)
    document = root.get("Schematic", root)
    blocks = document.get("Blocks", document)
    palette = blocks["Palette"]
    data = blocks.get("Data", blocks.get("BlockData"))
    wet = {index for text, index in palette.items() if "waterlogged=true" in text}
    cells = sum(1 for index in varints(bytes(b & 0xFF for b in data)) if index in wet)
    return document.get("Version"), cells


def main():
    version, waterlogged = file_facts(sys.argv[1])
    facts = {"version": version, "file_waterlogged": waterlogged}
    if len(sys.argv) > 2:
        water = 0
        for layers in world_blocks(read_database(sys.argv[2])).values():
            if len(layers) > 1:
                water += sum(1 for b in layers[1] if b == 'minecraft:water{"liquid_depth": 0}')
        facts["world_water"] = water
    print(json.dumps(facts))


if __name__ == "__main__":
    main()

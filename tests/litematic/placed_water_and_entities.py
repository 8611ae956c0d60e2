#!/usr/bin/python3
"""What a Litematic file holds and what its placement left in a world, read
without the library: the file by world_blocks.py's NBT decoding in big-endian order, the world by
the payload cross-check's database reader and world_blocks.py's subchunk and
little-endian NBT decoding.

usage: placed_water_and_entities.py FILE.litematic [WORLD_FOLDER]
Prints one JSON object (the file's two counts alone without a world):
  file_waterlogged   cells whose palette state has waterlogged=true
  file_entities      tile entities of the file
  file_pots          cells holding a flower pot, which Java saves without a tile entity
  world_water        second-layer cells holding still water
  world_entities     block entities of the world
  namespaced_ids     of those, ids with a namespace (Java form)
  ids                count per id
  sign_texts         front texts of the signs, sorted
"""
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_pipeline"))
from world_blocks import Nbt, read_database, world_blocks  # noqa: E402


def packed_value(words, index, bits):
    # Values may span two words; one big joined integer would make this quadratic.
    start = index * bits
    word, offset = divmod(start, 64)
    value = words[word] >> offset
    if offset + bits > 64:
        value |= words[word + 1] << (64 - offset)
    return value & ((1 << bits) - 1)


def file_facts(path):
    reader = Nbt(gzip.open(path).read(), order=">")
    kind = reader.take("B")
    reader.text()
    root = reader.payload(kind)
    waterlogged = entities = pots = 0
    for region in root["Regions"].values():
        palette = region["BlockStatePalette"]
        wet = [p.get("Properties", {}).get("waterlogged") == "true" for p in palette]
        pot = [p["Name"] == "minecraft:flower_pot" or p["Name"].startswith("minecraft:potted_") for p in palette]
        bits = max(2, (len(palette) - 1).bit_length())
        words = [w & 0xFFFFFFFFFFFFFFFF for w in region["BlockStates"]]
        size = region["Size"]
        volume = abs(size["x"]) * abs(size["y"]) * abs(size["z"])
        waterlogged += sum(1 for i in range(volume) if wet[packed_value(words, i, bits)])
        pots += sum(1 for i in range(volume) if pot[packed_value(words, i, bits)])
        entities += len(region.get("TileEntities", []))
    return waterlogged, entities, pots


def main():
    waterlogged, file_entities, file_pots = file_facts(sys.argv[1])
    if len(sys.argv) < 3:
        print(json.dumps({"file_waterlogged": waterlogged, "file_entities": file_entities, "file_pots": file_pots}))
        return
    records = read_database(sys.argv[2])
    water = 0
    for layers in world_blocks(records).values():
        if len(layers) > 1:
            water += sum(1 for b in layers[1] if b == 'minecraft:water{"liquid_depth": 0}')
    ids, texts, namespaced, total = {}, [], 0, 0
    for key, value in records.items():
        if len(key) != 9 or key[8] != 0x31:
            continue
        reader = Nbt(value)
        while reader.pos < len(value):
            entity = reader.root()
            total += 1
            ids[entity["id"]] = ids.get(entity["id"], 0) + 1
            namespaced += ":" in entity["id"]
            if entity["id"] == "Sign":
                texts.append(entity["FrontText"]["Text"])
    print(json.dumps({"file_waterlogged": waterlogged, "file_entities": file_entities, "file_pots": file_pots,
                      "world_water": water,
                      "world_entities": total, "namespaced_ids": namespaced, "ids": ids,
                      "sign_texts": sorted(texts)}))


if __name__ == "__main__":
    main()

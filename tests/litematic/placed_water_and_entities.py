#!/usr/bin/python3
"""What a Litematic file holds and what its placement left in a world, read
without the library: the file by world_blocks.py's NBT decoding in big-endian order, the world by
the payload cross-check's database reader and world_blocks.py's subchunk and
little-endian NBT decoding.

usage: placed_water_and_entities.py FILE.litematic|- [WORLD_FOLDER]   (-: no file)
Prints one JSON object (the file's counts alone without a world):
  file_waterlogged   cells whose palette state has waterlogged=true
  file_water_plants  cells whose block always stands in water without the
                     property (seagrass, kelp, bubble columns)
  file_entities      tile entities of the file
  file_block_entities  cells without a tile entity whose Bedrock block has one:
                     flower pots, note blocks, pistons, cauldrons and lodestones,
                     which Java saves without one, and the chests, shulker boxes,
                     beds, banners and skulls a file may save without one
  file_note_blocks   note blocks, and of them file_pitched not on note 0
  file_shulker_facings  count per Bedrock facing number of the shulker boxes
  file_chest_halves  chests and trapped chests of type left or right
  world_water        second-layer cells holding still water
  world_entities     block entities of the world
  namespaced_ids     of those, ids with a namespace (Java form)
  ids                count per id
  world_pitched      Music entities with a note other than 0
  world_shulker_facings  count per facing of the ShulkerBox entities
  world_paired       Chest entities with a partner, and of them world_adjacent
                     those whose partner is a paired chest naming them back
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


WATER_BY_NATURE = {"seagrass", "tall_seagrass", "kelp", "kelp_plant", "bubble_column"}
ENTITY_ONLY = {"note_block", "piston", "sticky_piston", "cauldron", "water_cauldron", "lava_cauldron",
               "powder_snow_cauldron", "lodestone", "flower_pot"}
FACINGS = {"down": 0, "up": 1, "north": 2, "south": 3, "west": 4, "east": 5}


def bare(name):
    return name[len("minecraft:"):] if name.startswith("minecraft:") else name


def needs_entity(name):
    return (name in ENTITY_ONLY or name.startswith("potted_") or name in ("chest", "trapped_chest")
            or name.endswith("shulker_box") or name.endswith("_bed") or name.endswith("_banner")
            or name.endswith("_skull") or (name.endswith("_head") and name != "piston_head"))


def file_facts(path):
    reader = Nbt(gzip.open(path).read(), order=">")
    kind = reader.take("B")
    reader.text()
    root = reader.payload(kind)
    facts = {"file_waterlogged": 0, "file_water_plants": 0, "file_entities": 0, "file_block_entities": 0, "file_note_blocks": 0,
             "file_pitched": 0, "file_shulker_facings": {}, "file_chest_halves": 0}
    for region in root["Regions"].values():
        palette = region["BlockStatePalette"]
        names = [bare(p["Name"]) for p in palette]
        props = [p.get("Properties", {}) for p in palette]
        bits = max(2, (len(palette) - 1).bit_length())
        words = [w & 0xFFFFFFFFFFFFFFFF for w in region["BlockStates"]]
        size = region["Size"]
        sx, sy, sz = abs(size["x"]), abs(size["y"]), abs(size["z"])
        held = {(e["x"], e["y"], e["z"]) for e in region.get("TileEntities", [])}
        facts["file_entities"] += len(region.get("TileEntities", []))
        for i in range(sx * sy * sz):
            index = packed_value(words, i, bits)
            name, prop = names[index], props[index]
            if name in ("air", "cave_air", "void_air"):
                continue
            facts["file_waterlogged"] += prop.get("waterlogged") == "true"
            facts["file_water_plants"] += name in WATER_BY_NATURE
            if not needs_entity(name):
                continue
            x, z, y = i % sx, i // sx % sz, i // (sx * sz)
            if (x, y, z) not in held:
                facts["file_block_entities"] += 1
            if name == "note_block":
                facts["file_note_blocks"] += 1
                facts["file_pitched"] += prop.get("note", "0") != "0"
            elif name.endswith("shulker_box"):
                facing = str(FACINGS[prop.get("facing", "up")])
                facts["file_shulker_facings"][facing] = facts["file_shulker_facings"].get(facing, 0) + 1
            elif name in ("chest", "trapped_chest") and prop.get("type") in ("left", "right"):
                facts["file_chest_halves"] += 1
    return facts


def world_facts(folder):
    records = read_database(folder)
    water = 0
    for layers in world_blocks(records).values():
        if len(layers) > 1:
            water += sum(1 for b in layers[1] if b == 'minecraft:water{"liquid_depth": 0}')
    ids, texts, namespaced, total, pitched, facings, chests = {}, [], 0, 0, 0, {}, {}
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
            elif entity["id"] == "Music":
                pitched += entity["note"] != 0
            elif entity["id"] == "ShulkerBox":
                facing = str(entity["facing"])
                facings[facing] = facings.get(facing, 0) + 1
            elif entity["id"] == "Chest" and "pairx" in entity:
                chests[(entity["x"], entity["y"], entity["z"])] = entity
    adjacent = 0
    for (x, y, z), chest in chests.items():
        partner = chests.get((chest["pairx"], y, chest["pairz"]))
        near = abs(chest["pairx"] - x) + abs(chest["pairz"] - z) == 1
        adjacent += near and partner is not None and (partner["pairx"], partner["pairz"]) == (x, z)
    return {"world_water": water, "world_entities": total, "namespaced_ids": namespaced, "ids": ids,
            "world_pitched": pitched, "world_shulker_facings": facings, "world_paired": len(chests),
            "world_adjacent": adjacent, "sign_texts": sorted(texts)}


def main():
    facts = file_facts(sys.argv[1]) if sys.argv[1] != "-" else {}
    if len(sys.argv) >= 3:
        facts.update(world_facts(sys.argv[2]))
    print(json.dumps(facts))


if __name__ == "__main__":
    main()

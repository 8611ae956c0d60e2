#!/usr/bin/python3
"""The items a Litematic file holds in its tile entities and the items its
placement left in a world's block entities, read without the library: the
file by world_blocks.py's NBT decoding in big-endian order, the world by the
payload cross-check's database reader and the same decoding in little-endian
order. Items inside shulker-box items count too.

usage: placed_items.py FILE.litematic WORLD_FOLDER ITEM_TABLE.json
Prints one JSON object {"file": counts, "world": counts}, each with
  items            item stacks
  named            stacks with a custom name
  worn             stacks with wear above 0
  enchanted        stacks with enchantments (stored ones too) the game has ids for
  filled_shulkers  shulker-box stacks holding items
  books            writable and written books with pages
  pages            their pages
  potions          potions and tipped arrows of another potion than water
and for the world
  unknown_names    stacks under a name the item table does not give
"""
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world_pipeline"))
from world_blocks import Nbt, read_database  # noqa: E402

# Java enchantments the game has no id for.
JAVA_ONLY_ENCHANTMENTS = {"minecraft:sweeping", "minecraft:sweeping_edge"}
POTION_HOLDERS = ("potion", "splash_potion", "lingering_potion", "tipped_arrow", "arrow")
COUNTS = ("items", "named", "worn", "enchanted", "filled_shulkers", "books", "pages", "potions")


def bare(name):
    return name.split(":", 1)[1] if ":" in name else name


def java_contents(item):
    tag = item.get("tag", {})
    inner = tag.get("BlockEntityTag", {}).get("Items", [])
    components = item.get("components", {})
    inner += [slot["item"] for slot in components.get("minecraft:container", [])]
    return inner


def count_java_item(item, counts):
    counts["items"] += 1
    tag, components = item.get("tag", {}), item.get("components", {})
    name = bare(item["id"])
    if "Name" in tag.get("display", {}) or "minecraft:custom_name" in components:
        counts["named"] += 1
    if tag.get("Damage", 0) > 0 or components.get("minecraft:damage", 0) > 0:
        counts["worn"] += 1
    enchantments = [e["id"] for key in ("Enchantments", "StoredEnchantments") for e in tag.get(key, [])]
    for key in ("minecraft:enchantments", "minecraft:stored_enchantments"):
        enchantments += list(components.get(key, {}).get("levels", {}))
    if any(e not in JAVA_ONLY_ENCHANTMENTS for e in enchantments):
        counts["enchanted"] += 1
    pages = tag.get("pages", [])
    for key in ("minecraft:writable_book_content", "minecraft:written_book_content"):
        pages += components.get(key, {}).get("pages", [])
    if name in ("writable_book", "written_book") and pages:
        counts["books"] += 1
        counts["pages"] += len(pages)
    potion = tag.get("Potion") or components.get("minecraft:potion_contents", {}).get("potion")
    if name in POTION_HOLDERS and potion and bare(potion) != "water":
        counts["potions"] += 1
    inner = java_contents(item)
    if name.endswith("shulker_box") and inner:
        counts["filled_shulkers"] += 1
    for contained in inner:
        count_java_item(contained, counts)


def count_bedrock_item(item, counts, known):
    counts["items"] += 1
    tag = item.get("tag", {})
    name = bare(item["Name"])
    counts["unknown_names"] += name not in known
    counts["named"] += "Name" in tag.get("display", {})
    counts["worn"] += tag.get("Damage", 0) > 0
    counts["enchanted"] += len(tag.get("ench", [])) > 0
    if name in ("writable_book", "written_book") and tag.get("pages"):
        counts["books"] += 1
        counts["pages"] += len(tag["pages"])
    if name in POTION_HOLDERS and item["Damage"] != 0:
        counts["potions"] += 1
    inner = tag.get("Items", [])
    if name.endswith("shulker_box") and inner:
        counts["filled_shulkers"] += 1
    for contained in inner:
        count_bedrock_item(contained, counts, known)


def entity_items(entity, keys):
    for key in keys:
        value = entity.get(key)
        if isinstance(value, list):
            yield from value
        elif isinstance(value, dict) and value:
            yield value


def file_counts(path):
    reader = Nbt(gzip.open(path).read(), order=">")
    kind = reader.take("B")
    reader.text()
    root = reader.payload(kind)
    counts = dict.fromkeys(COUNTS, 0)
    for region in root["Regions"].values():
        for entity in region.get("TileEntities", []):
            for item in entity_items(entity, ("Items", "Book", "RecordItem")):
                count_java_item(item, counts)
    return counts


def world_counts(folder, known):
    counts = dict.fromkeys(COUNTS + ("unknown_names",), 0)
    for key, value in read_database(folder).items():
        if len(key) != 9 or key[8] != 0x31:
            continue
        reader = Nbt(value)
        while reader.pos < len(value):
            for item in entity_items(reader.root(), ("Items", "book", "RecordItem")):
                count_bedrock_item(item, counts, known)
    return counts


def main():
    with open(sys.argv[3]) as table:
        known = set()
        for value in json.load(table)["items"].values():
            known.add(value[0] if isinstance(value, list) else value)
    print(json.dumps({"file": file_counts(sys.argv[1]), "world": world_counts(sys.argv[2], known)}))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Compares two Bedrock world folders chunk by chunk, reading both without
the library (world_blocks.py's table and log reader, which also reads what a
killed run left in the log): a chunk counts as placed when a subchunk record
of it differs, and as given entities when its block-entity record differs.

usage: world_chunks_placed.py BEFORE AFTER
Prints one line: placed=N placed_without_entities=N entities_without_placed=N"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world_blocks import read_database  # noqa: E402

SUBCHUNK_TAG, BLOCK_ENTITY_TAG = 0x2F, 0x31


def changed_chunks(before, after, tag, key_length):
    chunks = set()
    for key in set(before) | set(after):
        if len(key) == key_length and key[8] == tag and before.get(key) != after.get(key):
            chunks.add(key[:8])
    return chunks


def main():
    before, after = read_database(sys.argv[1]), read_database(sys.argv[2])
    placed = changed_chunks(before, after, SUBCHUNK_TAG, 10)
    entities = changed_chunks(before, after, BLOCK_ENTITY_TAG, 9)
    print("placed=%d placed_without_entities=%d entities_without_placed=%d"
          % (len(placed), len(placed - entities), len(entities - placed)))


if __name__ == "__main__":
    main()

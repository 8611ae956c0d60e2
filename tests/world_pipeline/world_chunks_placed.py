#!/usr/bin/python3
"""Compares two Bedrock world folders chunk by chunk, reading both without
the library: plyvel (stock LevelDB) opens a copy of each database, so what a
killed run left in the log is recovered as LevelDB itself would, and a table
a killed compaction left half written and unlisted is not read. A chunk
counts as placed when a subchunk record of it differs, and as given entities
when its block-entity record differs.

usage: world_chunks_placed.py BEFORE AFTER
Prints one line: placed=N placed_without_entities=N entities_without_placed=N"""
import os
import shutil
import sys
import tempfile

import plyvel

SUBCHUNK_TAG, BLOCK_ENTITY_TAG = 0x2F, 0x31


def read_database(folder):
    copy = tempfile.mkdtemp()
    try:
        shutil.copytree(os.path.join(folder, "db"), os.path.join(copy, "db"))
        db = plyvel.DB(os.path.join(copy, "db"), create_if_missing=False)
        records = dict(db.iterator())
        db.close()
        return records
    finally:
        shutil.rmtree(copy)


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

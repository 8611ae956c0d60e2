#!/usr/bin/python3
"""Prints, one line a world folder, the number of records of its database and
a SHA-256 over every key and value in key order, read without the library:
by world_blocks.py's table and log reader, which takes the game's
DEFLATE-compressed tables too.

usage: world_records.py FOLDER..."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world_blocks import read_database  # noqa: E402


def digest_of(folder):
    records = read_database(folder)
    digest = hashlib.sha256()
    for key in sorted(records):
        value = records[key]
        digest.update(len(key).to_bytes(4, "little") + key + len(value).to_bytes(4, "little") + value)
    return str(len(records)) + " " + digest.hexdigest()


for folder in sys.argv[1:]:
    print(digest_of(folder))

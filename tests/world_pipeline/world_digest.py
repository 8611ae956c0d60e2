#!/usr/bin/python3
"""Prints a digest of a world folder's database, read by plyvel (not by the
library): the number of subchunk entries and a SHA-256 over every key and value
in key order. Every log record and table block checksum is verified on the way,
so a checksum the library wrote wrong fails here."""
import hashlib
import sys

import plyvel

db = plyvel.DB(sys.argv[1] + "/db", create_if_missing=False, paranoid_checks=True)
digest = hashlib.sha256()
subchunks = 0
for key, value in db.iterator(verify_checksums=True):
    # Subchunk keys: x, z (4 bytes each), optional dimension (4), tag 0x2F, y.
    if len(key) in (10, 14) and key[-2] == 0x2F:
        subchunks += 1
    digest.update(len(key).to_bytes(4, "little") + key + len(value).to_bytes(4, "little") + value)
db.close()
print(subchunks, digest.hexdigest())

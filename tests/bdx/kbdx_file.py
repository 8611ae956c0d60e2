"""Writes a KBDX file from a JSON description read on stdin, independently of the reader:
{"records": [[x, y, z, block id, data], ...], "metadata": object or text,
 "count": the declared count (default: the number of records),
 "metadata_pad": spaces appended inside the root object to reach this many metadata bytes}.
Usage: python3 kbdx_file.py OUTPUT < description.json"""
import json
import struct
import sys

case = json.load(sys.stdin)
records = case.get("records", [])
metadata = case.get("metadata", "")
text = metadata if isinstance(metadata, str) else json.dumps(metadata, separators=(",", ":"))
data = text.encode("utf-8")
pad = case.get("metadata_pad")
if pad is not None:
    assert data.endswith(b"}") and len(data) <= pad
    data = data[:-1] + b" " * (pad - len(data)) + b"}"
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<I", case.get("count", len(records))))
    for x, y, z, block, value in records:
        out.write(struct.pack("<iiiII", x, y, z, block, value))
    out.write(data)

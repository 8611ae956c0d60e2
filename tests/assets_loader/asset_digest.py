#!/usr/bin/env python3
"""Counts and digests of a generated assets folder, read with Python's own JSON
parser, for the loader's integration test to compare its lookups against.

Prints one JSON object. Digests are sums of (position + 1) * value modulo 2^64
so that both sides can compute them without holding the other's table."""
import json
import sys
from pathlib import Path

MASK = (1 << 64) - 1


def digest(values):
    return sum((i + 1) * v for i, v in enumerate(values)) & MASK


def main(folder):
    root = Path(folder)
    mapping = json.loads((root / "block_mappings_v1.json").read_text(encoding="utf-8"))
    palette = mapping["palette"]
    legacy = []
    for name, by_data in sorted(mapping["legacy_to_runtime"].items()):
        for data, runtime in sorted(by_data.items(), key=lambda item: int(item[0])):
            legacy.append([name, int(data), runtime])
    reverse = json.loads((root / "schematic_reverse.json").read_text(encoding="utf-8"))
    print(json.dumps({
        "palette_count": len(palette),
        "palette_largest_id": max(entry.get("source_runtime_id", index) for index, entry in enumerate(palette)),
        "air_id": next(index for index, entry in enumerate(palette)
                       if entry["name"] in ("air", "minecraft:air") and not entry.get("states")),
        "schematic_digest": digest(mapping["schematic_indices"]),
        "bdx_117_count": len(mapping["bdx_117_indices"]),
        "bdx_117_digest": digest(mapping["bdx_117_indices"]),
        "java_texts": mapping["java_to_runtime"],
        "legacy": legacy,
        "schematic_reverse": {key: [value["block"], value["data"]] for key, value in reverse.items()},
    }))


if __name__ == "__main__":
    main(sys.argv[1])

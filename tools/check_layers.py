#!/usr/bin/env python3
"""Lists every #include under src/ that points to a higher layer and fails if any does.

Layers, bottom to top: platform and nbt; core; world_storage; blocks; world;
formats; api. An include may point down, or sideways inside its own layer.
"""
import pathlib
import re
import sys

RANKS = {"platform": 0, "nbt": 0, "core": 1, "world_storage": 2, "blocks": 3, "world": 4, "formats": 5, "api": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def layer_of(relative: pathlib.Path) -> str:
    return relative.parts[0]


def upward_includes(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h", ".c"):
            continue
        own = layer_of(path.relative_to(src))
        if own not in RANKS:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in RANKS and RANKS[match.group(1)] > RANKS[own]:
                yield f"{path.relative_to(src.parent)}:{number}: {line.strip()}"


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = list(upward_includes(root / "src"))
    for line in found:
        print(line)
    if found:
        print(f"check_layers: {len(found)} include(s) point up a layer", file=sys.stderr)
        return 1
    print("check_layers: every include points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())

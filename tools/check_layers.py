#!/usr/bin/env python3
"""Lists every #include under src/ that breaks the layering and fails if any does.
Includes are resolved as the compiler resolves them (a quoted name beside its
file first, then the include folders), so "../other/x.hpp" and <other/x.hpp>
are judged by the file they reach.

Layers, bottom to top: platform and nbt; core; world_storage; blocks; world;
formats; api. An include may point down, or sideways inside its own layer.
Inside formats, each family folder includes only itself, formats/common and
the layers below; common includes no family. Cycles between families are
listed as well, since each one is a pair of such includes to undo.
"""
import os
import pathlib
import re
import sys

RANKS = {"platform": 0, "nbt": 0, "core": 1, "world_storage": 2, "blocks": 3, "world": 4, "formats": 5, "api": 6}
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c")
SHARED_FAMILY = "common"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# The library's include folders besides src/, relative to the root.
OTHER_INCLUDE_FOLDERS = ("include",)


def family_of(parts) -> str | None:
    """The format family of a path under src/ given as parts, or None outside formats."""
    return parts[1] if len(parts) > 2 and parts[0] == "formats" else None


def lexical(path: pathlib.Path) -> pathlib.Path:
    """The path with its "." and ".." parts folded, as the compiler opens it."""
    return pathlib.Path(os.path.normpath(path))


def resolve_include(src: pathlib.Path, including: pathlib.Path, quoted: bool, name: str):
    """The file an include names, found as the compiler finds it: a quoted name
    beside the including file first, then in the include folders (src/ and
    include/); None for a header outside them (the system's). A quoted name found
    nowhere is taken as under src/, where the build would look for it."""
    folders = [src] + [src.parent / folder for folder in OTHER_INCLUDE_FOLDERS]
    candidates = ([including.parent] if quoted else []) + folders
    for folder in candidates:
        found = lexical(folder / name)
        if found.is_file():
            return found
    return lexical(src / name) if quoted else None


def includes_of(src: pathlib.Path):
    """(file relative to src, line number, line, included path parts under src) of
    every include that resolves into src/."""
    src = lexical(src.absolute())
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        if relative.parts[0] not in RANKS:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve_include(src, path, match.group(1) == '"', match.group(2))
            if target is not None and target.is_relative_to(src):
                yield relative, number, line.strip(), target.relative_to(src).parts


def is_upward(own, target) -> bool:
    return target[0] in RANKS and RANKS[target[0]] > RANKS[own[0]]


def crosses_family(own, target) -> bool:
    own_family, target_family = family_of(own), family_of(target)
    if own_family is None or target_family is None or own_family == target_family:
        return False
    return target_family != SHARED_FAMILY


def family_cycles(edges):
    """Every cycle of the family graph once, each as its families in order, smallest first."""
    cycles = set()

    def walk(start, node, path):
        for following in sorted(edges.get(node, ())):
            if following == start:
                cycles.add(tuple(path))
            elif following not in path and following > start:
                walk(start, following, path + [following])

    for start in sorted(edges):
        walk(start, start, [start])
    return sorted(cycles, key=lambda cycle: (len(cycle), cycle))


def check(src: pathlib.Path):
    """The findings for the tree under `src`, one printable line each."""
    findings = []
    edges = {}
    for relative, number, line, target in includes_of(src):
        where = f"src/{relative.as_posix()}:{number}: {line}"
        if is_upward(relative.parts, target):
            findings.append(f"{where}  (points up a layer)")
        elif crosses_family(relative.parts, target):
            findings.append(f"{where}  (reaches into another format family)")
            edges.setdefault(family_of(relative.parts), set()).add(family_of(target))
    for cycle in family_cycles(edges):
        findings.append("family cycle: " + " -> ".join(cycle + (cycle[0],)))
    return findings


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    findings = check(root / "src")
    for line in findings:
        print(line)
    if findings:
        print(f"check_layers: {len(findings)} layering fault(s)", file=sys.stderr)
        return 1
    print("check_layers: every include points down, sideways or into formats/common")
    return 0


if __name__ == "__main__":
    sys.exit(main())

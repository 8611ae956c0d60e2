#!/usr/bin/env python3
"""Every (name, data) pair of the game's own legacy tables, read straight from
tools/assets/game-data/bedrock: the 1.12-era map for the names it holds, the
canonical states' data values for the other names. Writes a RunAway file with
one block per pair and the state the game gives each pair, in the same order.

    game_legacy_pairs.py GAME_DATA_DIR OUTPUT_DIR WIDTH
"""
import gzip
import json
import os
import sys

TYPE_WORDS = {1: "byte", 2: "short", 3: "int", 4: "long", 8: "string"}


class NetworkNbt:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def byte(self):
        value = self.data[self.at]
        self.at += 1
        return value

    def varint(self):
        value, shift = 0, 0
        while True:
            b = self.byte()
            value |= (b & 0x7F) << shift
            if not b & 0x80:
                return value
            shift += 7

    def zigzag(self):
        u = self.varint()
        return (u >> 1) ^ -(u & 1)

    def string(self):
        length = self.varint()
        text = self.data[self.at:self.at + length].decode("utf-8")
        self.at += length
        return text

    def payload(self, tag):
        if tag == 1:
            return self.byte()
        if tag == 2:
            value = int.from_bytes(self.data[self.at:self.at + 2], "little", signed=True)
            self.at += 2
            return value
        if tag in (3, 4):
            return self.zigzag()
        if tag == 8:
            return self.string()
        if tag == 10:
            members = {}
            while True:
                inner = self.byte()
                if inner == 0:
                    return members
                name = self.string()
                members[name] = (inner, self.payload(inner))
        raise ValueError(f"tag {tag}")

    def root(self):
        tag = self.byte()
        self.string()
        return self.payload(tag)


def state_of(compound):
    states = {key: [TYPE_WORDS[tag], str(value)] for key, (tag, value) in compound["states"][1].items()}
    return {"name": compound["name"][1], "states": states, "version": compound.get("version", (3, 0))[1]}


def legacy_pairs(folder):
    with gzip.open(os.path.join(folder, "r12_to_current_block_map.bin.gz")) as f:
        reader = NetworkNbt(f.read())
    pairs = []
    while reader.at < len(reader.data):
        name = reader.string()
        data = reader.byte() | (reader.byte() << 8)
        pairs.append((name if ":" in name else "minecraft:" + name, data, state_of(reader.root())))
    old_names = {name for name, _, _ in pairs}
    with gzip.open(os.path.join(folder, "canonical_block_states.nbt.gz")) as f:
        reader = NetworkNbt(f.read())
    with open(os.path.join(folder, "block_state_meta_map.json")) as f:
        data_values = json.load(f)
    for data in data_values:
        state = state_of(reader.root())
        if state["name"] not in old_names:
            pairs.append((state["name"], data, state))
    return pairs


def main():
    folder, output, width = sys.argv[1], sys.argv[2], int(sys.argv[3])
    pairs = legacy_pairs(folder)
    blocks = [{"name": name, "aux": data, "x": i % width, "y": 0, "z": i // width}
              for i, (name, data, _) in enumerate(pairs)]
    with open(os.path.join(output, "pairs.runaway.json"), "w") as f:
        json.dump(blocks, f)
    with open(os.path.join(output, "expected.json"), "w") as f:
        json.dump([[name, data, state] for name, data, state in pairs], f)


main()

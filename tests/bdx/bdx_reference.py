#!/usr/bin/env python3
"""BDX files for the reader's tests, made apart from the reader.

  random FIRST COUNT DIR  COUNT random command streams from seed FIRST on,
                          each packed into DIR/SEED.bdx ("BD@" and the stream
                          compressed by the brotli tool), with what executing
                          it must give, worked out here, in DIR/SEED.json

The reference interpreter knows the blocks of the tests' small registry by
name; every other name resolves to air, as the reader's fallbacks do there.
"""
import json
import random
import struct
import subprocess
import sys

AIR = 0
NAMES = {"minecraft:air": 0, "minecraft:stone": 5, "minecraft:dirt": 6, "minecraft:chest": 10,
         "minecraft:barrel": 11, "minecraft:wool": 30}
LEGACY = {("minecraft:wool", 0): 30, ("minecraft:wool", 1): 31}
LEGACY_DEFAULT = {"minecraft:wool": 30}
COMMAND_BLOCKS = [20, 21, 22]  # impulse, repeating, chain with data 0
RUNTIME_POOL_117 = [5, 6, 10, 0, 11]
CONTAINER_IDS = {10: "Chest", 11: "Barrel"}
POOL_NAMES = ["minecraft:stone", "minecraft:dirt", "minecraft:chest", "minecraft:barrel", "minecraft:wool",
              "minecraft:air", "minecraft:nothing_known", "[]", "[\"a\"=1,b=true]"]


def pack(decoded, out_path):
    compressed = subprocess.run(["brotli", "-c", "-q", "5"], input=decoded, stdout=subprocess.PIPE,
                                check=True).stdout
    with open(out_path, "wb") as out:
        out.write(b"BD@" + compressed)


# Little-endian NBT, members in ascending byte order of their names.
def nbt_string(text):
    raw = text.encode()
    return struct.pack("<H", len(raw)) + raw


def nbt_payload(kind, value):
    if kind == 1:
        return struct.pack("<b", value)
    if kind == 2:
        return struct.pack("<h", value)
    if kind == 3:
        return struct.pack("<i", value)
    if kind == 8:
        return nbt_string(value)
    if kind == 9:
        element, items = value
        return struct.pack("<bi", element, len(items)) + b"".join(nbt_payload(element, i) for i in items)
    if kind == 10:
        body = b""
        for name in sorted(value, key=lambda n: n.encode()):
            member_kind, member_value = value[name]
            body += struct.pack("<b", member_kind) + nbt_string(name) + nbt_payload(member_kind, member_value)
        return body + b"\x00"
    raise ValueError(kind)


def nbt_root(compound):
    return b"\x0a" + nbt_string("") + nbt_payload(10, compound)


class Program:
    """Writes commands and executes them at the same time."""

    def __init__(self, rng):
        self.rng = rng
        self.out = bytearray()
        self.pool = []
        self.cursor = [0, 0, 0]
        self.low = [0, 0, 0]
        self.high = [0, 0, 0]
        self.blocks = {}
        self.entities = {}
        self.block_count = 0
        self.runtime_pool = 0

    def extend(self):
        for axis in range(3):
            self.low[axis] = min(self.low[axis], self.cursor[axis])
            self.high[axis] = max(self.high[axis], self.cursor[axis])

    def place(self, runtime_id, entity=None):
        pos = tuple(self.cursor)
        if entity is None:
            self.entities.pop(pos, None)
        else:
            self.store(entity, runtime_id)
        self.blocks[pos] = runtime_id
        if runtime_id != AIR:
            self.block_count += 1

    def store(self, entity, runtime_id):
        entity = dict(entity)
        if runtime_id in CONTAINER_IDS:
            entity["id"] = (8, CONTAINER_IDS[runtime_id])
        self.entities[tuple(self.cursor)] = nbt_root(entity)

    def name_id(self):
        # Sometimes past the end of the pool, which resolves to air.
        return self.rng.randrange(len(self.pool) + 2)

    def name_of(self, index):
        return self.pool[index] if index < len(self.pool) else None

    def by_name(self, index):
        name = self.name_of(index)
        return AIR if name is None else NAMES.get(name, AIR)

    def by_legacy(self, index, data):
        name = self.name_of(index)
        if name is None:
            return AIR
        return LEGACY.get((name, data), LEGACY_DEFAULT.get(name, NAMES.get(name, AIR)))

    def by_states(self, name_index, states_index):
        if name_index >= len(self.pool) or states_index >= len(self.pool):
            return AIR
        return self.by_text(name_index)

    def by_text(self, name_index):
        # The pool's state texts carry no state the tests' registry knows.
        name = self.name_of(name_index)
        if name is None:
            return AIR
        return LEGACY_DEFAULT.get(name, NAMES.get(name, AIR))

    def command(self, raw):
        self.out += raw

    def constant(self):
        text = self.rng.choice(POOL_NAMES)
        self.pool.append(text)
        self.command(b"\x01" + text.encode() + b"\x00")

    def move(self):
        choice = self.rng.randrange(6)
        axis = self.rng.randrange(3)
        if choice == 0:
            ids = {0: (14, 1), 1: (16, 1), 2: (18, 1)}
            negative = {0: (15, -1), 1: (17, -1), 2: (19, -1)}
            command, delta = (ids if self.rng.random() < 0.6 else negative)[axis]
            self.command(bytes([command]))
        elif choice == 1:
            command, delta = 8, 1
            axis = 2
            self.command(bytes([command]))
        elif choice == 2:
            delta = self.rng.randint(-5, 5)
            self.command(bytes([[28, 29, 30][axis]]) + struct.pack(">b", delta))
        elif choice == 3:
            delta = self.rng.randint(-100, 100)
            command = [20, 22, self.rng.choice([6, 24])][axis]
            self.command(bytes([command]) + struct.pack(">h", delta))
        else:
            delta = self.rng.randint(-1000, 1000) if self.rng.random() < 0.05 else self.rng.randint(-3, 3)
            command = [21, 23, self.rng.choice([12, 25])][axis]
            self.command(bytes([command]) + struct.pack(">i", delta))
        self.cursor[axis] += delta

    def command_block_record(self):
        mode = self.rng.randrange(3)
        text = "say " + str(self.rng.randrange(100))
        flags = [self.rng.randrange(2) for _ in range(4)]
        delay = self.rng.randint(-5, 100)
        raw = struct.pack(">I", mode) + text.encode() + b"\x00" + b"name\x00" + b"\x00" + struct.pack(">i", delay)
        raw += bytes(flags)
        entity = {"Command": (8, text), "CustomName": (8, "name"), "LastOutput": (8, ""), "TickDelay": (3, delay),
                  "ExecuteOnFirstTick": (1, flags[0]), "TrackOutput": (1, flags[1]),
                  "conditionalMode": (1, flags[2]), "auto": (1, 0 if flags[3] else 1), "id": (8, "CommandBlock")}
        return mode, raw, entity

    def chest_record(self):
        items = []
        raw = bytearray()
        count = self.rng.randrange(4)
        raw.append(count)
        for _ in range(count):
            name = self.rng.choice(["minecraft:apple", "minecraft:stick"])
            amount, damage, slot = self.rng.randrange(256), self.rng.randrange(65536), self.rng.randrange(27)
            raw += name.encode() + b"\x00" + bytes([amount]) + struct.pack(">H", damage) + bytes([slot])
            items.append({"Name": (8, name), "Count": (1, struct.unpack("b", bytes([amount]))[0]),
                          "Damage": (2, struct.unpack(">h", struct.pack(">H", damage))[0]),
                          "Slot": (1, slot)})
        return bytes(raw), {"Items": (9, (10, items))}

    def pool_index(self, wide):
        index = self.rng.randrange(len(RUNTIME_POOL_117))
        return index, struct.pack(">I" if wide else ">H", index)

    def placement(self):
        kind = self.rng.choice(["state", "legacy", "text", "run", "pool", "pool_wide", "pool_cb", "pool_chest",
                                "legacy_cb", "legacy_chest", "cb", "cb_only", "nbt", "debug", "nop"])
        if kind == "state":
            n, s = self.name_id(), self.name_id()
            self.command(b"\x05" + struct.pack(">HH", n, s))
            self.place(self.by_states(n, s))
        elif kind == "legacy":
            n, data = self.name_id(), self.rng.choice([0, 1, 7])
            self.command(b"\x07" + struct.pack(">HH", n, data))
            self.place(self.by_legacy(n, data))
        elif kind == "text":
            n = self.name_id()
            self.command(b"\x0d" + struct.pack(">H", n) + self.rng.choice([b"", b"[]", b"{\"x\":\"y\"}"]) + b"\x00")
            self.place(self.by_text(n))
        elif kind == "run":
            for _ in range(self.rng.randrange(1, 9)):
                n, s = self.name_id(), self.name_id()
                self.command(b"\x05" + struct.pack(">HH", n, s) + b"\x12")
                self.place(self.by_states(n, s))
                self.extend()
                self.cursor[2] += 1
                self.extend()
        elif kind in ("pool", "pool_wide", "pool_cb", "pool_chest"):
            wide = {"pool": False, "pool_wide": True}.get(kind, self.rng.random() < 0.5)
            index, raw = self.pool_index(wide)
            runtime_id = RUNTIME_POOL_117[index]
            if kind == "pool":
                self.command(b"\x20" + raw)
                self.place(runtime_id)
            elif kind == "pool_wide":
                self.command(b"\x21" + raw)
                self.place(runtime_id)
            elif kind == "pool_cb":
                _, record, entity = self.command_block_record()
                self.command(bytes([35 if wide else 34]) + raw + record)
                self.place(runtime_id, entity)
            else:
                record, entity = self.chest_record()
                self.command(bytes([38 if wide else 37]) + raw + record)
                self.place(runtime_id, entity)
        elif kind == "legacy_cb":
            n, data = self.name_id(), self.rng.choice([0, 1])
            _, record, entity = self.command_block_record()
            self.command(b"\x1b" + struct.pack(">HH", n, data) + record)
            self.place(self.by_legacy(n, data), entity)
        elif kind == "legacy_chest":
            n, data = self.name_id(), self.rng.choice([0, 1])
            record, entity = self.chest_record()
            self.command(b"\x28" + struct.pack(">HH", n, data) + record)
            self.place(self.by_legacy(n, data), entity)
        elif kind == "cb":
            mode, record, entity = self.command_block_record()
            self.command(b"\x24" + struct.pack(">H", 0) + record)
            self.place(COMMAND_BLOCKS[mode], entity)
        elif kind == "cb_only":
            _, record, entity = self.command_block_record()
            self.command(b"\x1a" + record)
            self.store(entity, 0)
        elif kind == "nbt":
            n, s = self.name_id(), self.name_id()
            entity = {"id": (8, "Sign"), "Text": (8, "hi" * self.rng.randrange(3)), "n": (3, self.rng.randrange(99))}
            root = b"\x0a" + nbt_string("root") + nbt_payload(10, entity)
            self.command(b"\x29" + struct.pack(">HHH", n, s, 0) + root)
            self.place(self.by_states(n, s), entity)
        elif kind == "debug":
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(5)))
            self.command(b"\x27" + struct.pack(">I", len(data)) + data)
        else:
            self.command(b"\x09")
        if kind != "run":
            self.extend()

    def generate(self, steps):
        author = self.rng.choice(["", "builder"])
        # The tools' layout puts a NUL between "BDX" and the author.
        self.author = author
        self.command(b"BDX\x00" + author.encode() + b"\x00")
        self.command(b"\x1f\x75")  # runtime pool 117
        for _ in range(3):
            self.constant()
        for _ in range(steps):
            roll = self.rng.random()
            if roll < 0.1:
                self.constant()
            elif roll < 0.45:
                self.move()
                self.extend()
            else:
                self.placement()
        self.command(b"\x58")
        self.extend()


def random_case(seed, out_path, json_path):
    program = Program(random.Random(seed))
    program.generate(400)
    pack(bytes(program.out), out_path)
    low = program.low
    result = {
        "author": program.author,
        "min": low,
        "size": [program.high[a] - low[a] + 1 for a in range(3)],
        "block_count": program.block_count,
        "blocks": [[*pos, runtime_id] for pos, runtime_id in sorted(program.blocks.items())],
        "entities": [[pos[0] - low[0], pos[1] - low[1], pos[2] - low[2], raw.hex()]
                     for pos, raw in sorted(program.entities.items())],
    }
    with open(json_path, "w") as out:
        json.dump(result, out)


def main():
    if sys.argv[1] != "random":
        raise SystemExit("unknown command " + sys.argv[1])
    first, count, folder = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    for seed in range(first, first + count):
        random_case(seed, "%s/%d.bdx" % (folder, seed), "%s/%d.json" % (folder, seed))


if __name__ == "__main__":
    main()

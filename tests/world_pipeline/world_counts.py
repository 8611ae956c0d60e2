#!/usr/bin/python3
"""Counts the non-air blocks of each layer over every stored Overworld
subchunk of a world folder, reading it without the library (the table, log
and subchunk readers of world_blocks.py).

usage: world_counts.py WORLD
Prints one line: "layer0=N layer1=M".
"""
import sys

from world_blocks import AIR, read_database, world_blocks


def main():
    counts = [0, 0]
    for layers in world_blocks(read_database(sys.argv[1])).values():
        for index, layer in enumerate(layers[:2]):
            counts[index] += sum(1 for block in layer if block != AIR)
    print("layer0=%d layer1=%d" % tuple(counts))


if __name__ == "__main__":
    main()

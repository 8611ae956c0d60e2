fill 0 0 0 40 1 40 stone
fill 2 0 2 30 1 30 air
setblock 100 0 100 unknown_thing

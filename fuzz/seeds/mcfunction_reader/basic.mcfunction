# seed
setblock ~ ~1 ~-2 stone
fill 0 0 0 3 3 3 minecraft:stone replace

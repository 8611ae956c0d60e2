setblock 1 2
fill 0 0 0 1 1 1 [a=b]

fill 5 0 9 1 2 3 oak_stairs [upside_down_bit=true,"v"="]",n=-5] hollow
setblock 0 0 0 wool 3
SETBLOCK 1 1 1 air

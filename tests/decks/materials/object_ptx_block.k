# One element of a material from the object library: *MAT_OBJECT_PTX reads
# as *MAT_OBJECT, so the library (librozur.so beside the program) turns the
# object "armour_steel" into the card of material 1.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
3, 0.01, 0.01, 0
4, 0, 0.01, 0
5, 0, 0, 0.01
6, 0.01, 0, 0.01
7, 0.01, 0.01, 0.01
8, 0, 0.01, 0.01
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1
*MAT_OBJECT_PTX
"armour_steel", 1, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

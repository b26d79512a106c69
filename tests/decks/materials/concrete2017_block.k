# One concrete element of the legacy concrete type squeezed along x.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*NODE
1, 0, 0, 0
2, 0.1, 0, 0
3, 0.1, 0.1, 0
4, 0, 0.1, 0
5, 0, 0, 0.1
6, 0.1, 0, 0.1
7, 0.1, 0.1, 0.1
8, 0, 0.1, 0.1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1
*MAT_CONCRETE_2017
"concrete"
1, 2300, 12.5e9, 0, 0, 0, 0, 0
16.7e9, 25.0e9, 40.0e6, 1.0e9, 0.1, 0, 4.0e6, 40.0e6
0, 0, 0.002, 0.02, 0, 0, 0, 0
0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

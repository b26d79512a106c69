# One rock element of the Hoek-Brown type squeezed along x.
*UNIT_SYSTEM
SI
*TIME
1.0e-4, 0.5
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
*MAT_HOEK_BROWN
"rock"
1, 2600, 20.0e9, 0.25, 0, 0, 0, 0
50.0e6, 10.0, 50.0, 0.0, 10.0, 1.0e6
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

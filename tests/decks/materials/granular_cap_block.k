# One soil element of the granular type with cap squeezed along x.
*UNIT_SYSTEM
SI
*TIME
2.0e-2, 0.5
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
*MAT_GRANULAR_CAP
"sand"
1, 1800, 50.0e6, 0.3, 0, 0, 0, 0
1, 0, 0.5, 1.0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -1.0, 0.0, 0.0
*CURVE
1
0, 1.0e6
0.1, 10.0e6
0.3, 50.0e6
*END

# One concrete element of the modified Holmquist-Johnson-Cook type squeezed along x.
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
*MAT_MHJC
"concrete"
1, 2440, 14.86e9, 0, 0, 0, 0, 0
2.0, 0.8, 0.01, 7.0, 48.0e6, 4.0e6, 0, 0.6
0.04, 1.0, 0.01, 16.0e6, 0.001, 0.8e9, 0.1, 0
85.0e9, -171.0e9, 208.0e9
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

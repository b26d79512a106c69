# One steel element of user material 4 (the library named with --user-mat)
# squeezed along x: E and nu are the library's first two parameters.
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
*MAT_USER_4
"user steel"
1, 7800, 0, 0, 0, 0, 0, 0
2.0e11, 0.3
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

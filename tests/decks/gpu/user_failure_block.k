# One steel element of user material 2 of the stand-in library (named with
# --user-mat) squeezed along x. Slot 9 names the second curve, so the
# library's damage starts at 1.25; slot 10 holds the failure type, which the
# library declares the material's: 1 erodes the element, 0 leaves it in place.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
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
*MAT_USER_2
"user steel"
1, 7800, 0, 0, 0, 0, 0, 0
2.0e11, 0.3, 8, 1
*CURVE
7
0.0, 1.0
1.0, 1.0
*CURVE
8
0.0, 2.0
1.0, 2.0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*OUTPUT_ELEMENT
E, 1
*END

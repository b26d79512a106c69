# One element of viscous foam crushed along x, with a rate curve and a tensile cap.
*UNIT_SYSTEM
SI
*TIME
5.0e-3, 0.6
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
*MAT_VISCOUS_FOAM
"foam"
1, 100, 1.0e7, 0.0, 0, 0, 0, 0
0.8, 7, 8, 1.0e-4, 1.0e5, 2.0
*CURVE
7
-1, -1.0e7
0, 0
0.02, 2.0e5
1.0, 2.0e5
*CURVE
8
0, 0
100, 1.0e4
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -5.0, 1.0, 0.0
*END

# One element of crushable foam squeezed along x at 20 m/s: it crushes on
# the plateau of its curve and springs back from the crushed state.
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
*MAT_FOAM
"polyurethane"
1, 100, 1.0e7, 0.0, 0, 0, 0, 0
1, 1.0e5, 0.1
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*CURVE
1
0, 1.0e5
0.05, 2.0e5
1.0, 2.0e5
*END

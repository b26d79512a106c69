# One soil element of the granular type squeezed along x; curves of pressure
# against compression and of yield stress against pressure.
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
*MAT_GRANULAR
"sand"
1, 1800, 50.0e6, 0.3, 0, 0, 0, 0
1, 2, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -1.0, 0.0, 0.0
*CURVE
1
0, 0
0.1, 5.0e6
0.3, 40.0e6
*CURVE
2
-1.0e6, 0
0, 20.0e3
10.0e6, 5.0e6
*END

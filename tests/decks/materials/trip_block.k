# One element of TRIP steel at 1000 K (parent phase, above the martensite
# start) squeezed along x, with one thermal card per phase.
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
*MAT_TRIP
"boron steel"
1, 7800, 2.0e11, 0.3, 0, 0, 0, 0
0, 0.161, 1.0e-8, 0, 2.305, 1.0e-8, 10, 0
0, 9.307, 1.0e-8, 0, 14.3, 1.0e-8, 20, 0
700, 0.003, 100, 1.5, 7, 6.0e4, 1, 2
0, 0, 0, 0, 0, 0, 0, 0
*CURVE
7
0, 700
700, 0
*PROP_THERMAL
1, 2.0e-5, 600, 0, 0.9, 1000, 0
*PROP_THERMAL
2, 1.0e-5, 600, 0, 0.9, 1000, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

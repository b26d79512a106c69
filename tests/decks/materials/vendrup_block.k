# One element of aluminium at 700 K of the dislocation-density type squeezed
# along x, with its Burgers vector a curve of the temperature.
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
*MAT_VENDRUP
"aluminium"
1, 2700, 7.0e10, 0.33, 0, 1, 0, 0
1.0e7, 0.3, 3.06, 1.0e-7, 0.01, 5.0e-5, 1, 1
30, 10, 0, 1.0e-3, 1, 1.0e3, 1.0e-5, 1.3e5
7.0e4, 0, 0, 1.0e12, 1.0e11, 7, 0.3, 1
1.0e-2, 0.5, 1, 1.0e5, 1.0e10, 1, 0, 0
*CURVE
7
0, 2.86e-10
2000, 2.86e-10
*PROP_THERMAL
1, 2.3e-5, 900, 0, 0.9, 700, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

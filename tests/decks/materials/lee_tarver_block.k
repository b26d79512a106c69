# One element of a reactive two-phase explosive squeezed along x: the
# compression ignites it and the products take over part of the mass.
# Step scale 0.6: a single free element is unstable at 0.9.
*UNIT_SYSTEM
SI
*TIME
1.0e-5, 0.6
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
*MAT_LEE_TARVER
"pbx"
1, 1842, 3.54e9, 0, 0, 0, 0, 0
0.2e9, 0, 1.0, 7.781e13, -5.031e9, 11.3, 1.13, 0.8938
371.2e9, 3.231e9, 4.15, 0.95, 0.3, 10.2e9, 0, 0
0.0, 0.667, 0.667, 0.333, 0.667, 1.0, 1.0e8, 4.0
2.0, 3.0, 0.3, 0.5, 0.0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -100.0, 0.0, 0.0
*END

# Two unit cubes in a row (x 0..2) in uniaxial strain: every x-plane moves
# with u_x = 0.05 m/s * t * x, every node is held in y and z. Section 1 cuts
# the faces at x = 1, section 2 samples the plane x = 1.5.
*UNIT_SYSTEM
SI
*TIME
2.0e-3
*OUTPUT
2.0e-3, 2.0e-4, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
9, 2.0, 0.0, 0.0
10, 2.0, 1.0, 0.0
11, 2.0, 0.0, 1.0
12, 2.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 1, 2, 9, 10, 3, 6, 11, 12, 7
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"bar"
1, 1
*SET_NODE
10
1, 4, 5, 8
*SET_NODE
20
2, 3, 6, 7
*SET_NODE
30
9, 10, 11, 12
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 20, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.05, 0
*BC_MOTION
3
NS, 30, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.1, 0
*COORDINATE_SYSTEM_FIXED
"at x = 1"
4, 1.0, 0.5, 0.5
0.0, 1.0, 0.0, 0.0, 0.0, 1.0
*COORDINATE_SYSTEM_FIXED
"at x = 1.5"
5, 1.5, 0.5, 0.5
0.0, 1.0, 0.0, 0.0, 0.0, 1.0
*OUTPUT_SECTION
"faces"
1, P, 1, 4, 0.0, 0.0, -1
"points"
2, P, 1, 5, 0.0, 0.0, 400
*END

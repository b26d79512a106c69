# A linear hexahedron (x 0..1) tied to one raised to a higher order (x 1..2),
# stretched: the end x = 0 pulled at -10 m/s, the end x = 2 at +10 m/s.
*UNIT_SYSTEM
SI
*TIME
4.0e-4
*OUTPUT
2.0e-5, 2.0e-5, 0, 0
*NODE
1, 0, 0, 0
2, 1, 0, 0
3, 1, 1, 0
4, 0, 1, 0
5, 0, 0, 1
6, 1, 0, 1
7, 1, 1, 1
8, 0, 1, 1
9, 2, 0, 0
10, 2, 1, 0
11, 2, 0, 1
12, 2, 1, 1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 2, 9, 10, 3, 6, 11, 12, 7
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"linear"
1, 1
"raised"
2, 1
*CHANGE_P-ORDER
P, 2, 2
*SET_NODE
10
1, 4, 5, 8
*SET_NODE
20
9, 10, 11, 12
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, -10.0, 0
*BC_MOTION
2
NS, 20, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 10.0, 0
*END

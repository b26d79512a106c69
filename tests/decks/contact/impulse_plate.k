# A free steel plate of 2 x 2 hexahedra; its top face carries a uniform
# 1 MPa pressure from a function that also names mine_dry, which switches the
# nodal impulse output on. The face points away from the charge, so mine_dry
# itself adds nothing: every top node gathers the impulse p t.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*OUTPUT
1.0e-4, 1.0e-5, 0, 0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*NODE
1, 0.0, 0.0, 0.0
2, 0.05, 0.0, 0.0
3, 0.1, 0.0, 0.0
4, 0.0, 0.05, 0.0
5, 0.05, 0.05, 0.0
6, 0.1, 0.05, 0.0
7, 0.0, 0.1, 0.0
8, 0.05, 0.1, 0.0
9, 0.1, 0.1, 0.0
10, 0.0, 0.0, 0.02
11, 0.05, 0.0, 0.02
12, 0.1, 0.0, 0.02
13, 0.0, 0.05, 0.02
14, 0.05, 0.05, 0.02
15, 0.1, 0.05, 0.02
16, 0.0, 0.1, 0.02
17, 0.05, 0.1, 0.02
18, 0.1, 0.1, 0.02
*ELEMENT_SOLID
1, 1, 1, 2, 5, 4, 10, 11, 14, 13
2, 1, 2, 3, 6, 5, 11, 12, 15, 14
3, 1, 4, 5, 8, 7, 13, 14, 17, 16
4, 1, 5, 6, 9, 8, 14, 15, 18, 17
*SET_FACE
1
10, 11, 14, 13
11, 12, 15, 14
13, 14, 17, 16
14, 15, 18, 17
*FUNCTION
3, 0, 0, 0, 0, 0
1.0e6 + 0*mine_dry(1.0, 0.05, 0.05, -1.0, 0.0)
*LOAD_PRESSURE
"top"
FS, 1, 3, 0, 0, 0, 0, 0
*OUTPUT_NODE
N, 14
N, 10
N, 18
*END

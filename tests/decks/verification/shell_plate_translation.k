# Free steel plate of 0.4 x 0.2 m, 10 mm thick, in the plane z = 0: 2 x 2
# quadrilateral shells (part 1) beside 2 x 2 squares of two triangular shells each
# (part 2), translating at (3, -4, 12) m/s.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*OUTPUT
1.0e-4, 2.0e-5, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.1, 0.0, 0.0
3, 0.2, 0.0, 0.0
4, 0.3, 0.0, 0.0
5, 0.4, 0.0, 0.0
6, 0.0, 0.1, 0.0
7, 0.1, 0.1, 0.0
8, 0.2, 0.1, 0.0
9, 0.3, 0.1, 0.0
10, 0.4, 0.1, 0.0
11, 0.0, 0.2, 0.0
12, 0.1, 0.2, 0.0
13, 0.2, 0.2, 0.0
14, 0.3, 0.2, 0.0
15, 0.4, 0.2, 0.0
*ELEMENT_SHELL
1, 1, 1, 2, 7, 6
2, 1, 2, 3, 8, 7
3, 1, 6, 7, 12, 11
4, 1, 7, 8, 13, 12
5, 2, 3, 4, 9, 9
6, 2, 3, 9, 8, 8
7, 2, 4, 5, 10, 10
8, 2, 4, 10, 9, 9
9, 2, 8, 9, 14, 14
10, 2, 8, 14, 13, 13
11, 2, 9, 10, 15, 15
12, 2, 9, 15, 14, 14
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"quadrilaterals"
1, 1, 0, 0.01
*PART
"triangles"
2, 1, 0, 0.01
*INITIAL_VELOCITY
P, 1, 3.0, -4.0, 12.0
*INITIAL_VELOCITY
P, 2, 3.0, -4.0, 12.0
*END

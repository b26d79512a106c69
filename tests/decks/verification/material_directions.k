# Two steel cubes of 4 mm side by side: a metal part of two hexahedra (its
# model carries three material directions) and an elastic part of one
# hexahedron (none); a frame at the start and at the end.
*UNIT_SYSTEM
MMTONS
*TIME
2e-6
*OUTPUT
1.0e-6, 1.0e-6, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 4.0, 0.0, 0.0
3, 8.0, 0.0, 0.0
4, 12.0, 0.0, 0.0
5, 0.0, 4.0, 0.0
6, 4.0, 4.0, 0.0
7, 8.0, 4.0, 0.0
8, 12.0, 4.0, 0.0
9, 0.0, 0.0, 4.0
10, 4.0, 0.0, 4.0
11, 8.0, 0.0, 4.0
12, 12.0, 0.0, 4.0
13, 0.0, 4.0, 4.0
14, 4.0, 4.0, 4.0
15, 8.0, 4.0, 4.0
16, 12.0, 4.0, 4.0
*ELEMENT_SOLID
7, 1, 1, 2, 6, 5, 9, 10, 14, 13
3, 1, 2, 3, 7, 6, 10, 11, 15, 14
5, 2, 3, 4, 8, 7, 11, 12, 16, 15
*PART
"metal"
1, 1
"elastic"
2, 2
*MAT_METAL
1, 7.8e-9, 210000, 0.3
3, 0, 0, 0, 0, 0, 0, 0
*CURVE
3
0, 300
1, 500
*MAT_ELASTIC
2, 7.8e-9, 210000, 0.3
*INITIAL_VELOCITY
P, 1, 1000.0, 0.0, 0.0
*END

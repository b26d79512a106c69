# Metal plate of 40 x 20 mm, 1 mm thick, of 4 x 2 squares of two
# triangular shells each: its edge x = 0 held, its edge x = 40 mm pulled at
# 20 m/s (flow stress 300 + 200 epsp MPa); the plate thins plastically under
# plane stress.
*UNIT_SYSTEM
MMTONS
*TIME
2e-4
*OUTPUT
1e-5, 1e-6, 0, 0
*NODE
1, 0, 0, 0.0
2, 10, 0, 0.0
3, 20, 0, 0.0
4, 30, 0, 0.0
5, 40, 0, 0.0
6, 0, 10, 0.0
7, 10, 10, 0.0
8, 20, 10, 0.0
9, 30, 10, 0.0
10, 40, 10, 0.0
11, 0, 20, 0.0
12, 10, 20, 0.0
13, 20, 20, 0.0
14, 30, 20, 0.0
15, 40, 20, 0.0
*ELEMENT_SHELL
1, 1, 1, 2, 7, 7
2, 1, 1, 7, 6, 6
3, 1, 2, 3, 8, 8
4, 1, 2, 8, 7, 7
5, 1, 3, 4, 9, 9
6, 1, 3, 9, 8, 8
7, 1, 4, 5, 10, 10
8, 1, 4, 10, 9, 9
9, 1, 6, 7, 12, 12
10, 1, 6, 12, 11, 11
11, 1, 7, 8, 13, 13
12, 1, 7, 13, 12, 12
13, 1, 8, 9, 14, 14
14, 1, 8, 14, 13, 13
15, 1, 9, 10, 15, 15
16, 1, 9, 15, 14, 14
*PART
1, 1, 0, 1.0
*MAT_METAL
1, 7.8e-9, 210000, 0.3
3, 0, 0, 0, 0, 0, 0, 0
*CURVE
3
0, 300
1, 500
*SET_NODE
10
5, 10, 15
*SET_NODE
11
1, 6, 11
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 20000, 0
*BC_MOTION
2
NS, 11, 7, 0, 0, 0, 0.0, 0.0
*END

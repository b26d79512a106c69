# A metal plate of four-node shells pulled at one edge and held at the other, thinning
# plastically; a dump at half the end time.
*UNIT_SYSTEM
MMTONS
*TIME
2e-4
*OUTPUT
1e-5, 1e-6, 1e-4, 0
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
1, 1, 1, 2, 7, 6
2, 1, 2, 3, 8, 7
3, 1, 3, 4, 9, 8
4, 1, 4, 5, 10, 9
5, 1, 6, 7, 12, 11
6, 1, 7, 8, 13, 12
7, 1, 8, 9, 14, 13
8, 1, 9, 10, 15, 14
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

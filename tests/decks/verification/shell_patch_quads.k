# Membrane patch test: a free 0.3 x 0.3 m plate of 3 x 3 distorted quadrilateral
# shells, given the uniform strain rate
# (100, -30) 1/s; every element takes the same stress, so the interior nodes,
# moved off the grid, feel no force.
*UNIT_SYSTEM
SI
*TIME
1.5e-5
*OUTPUT
1.0e-6, 1.0e-9, 0, 0
*NODE
1, 0.0000, 0.0000, 0.0
2, 0.1000, 0.0000, 0.0
3, 0.2000, 0.0000, 0.0
4, 0.3000, 0.0000, 0.0
5, 0.0000, 0.1000, 0.0
6, 0.1230, 0.0830, 0.0
7, 0.1850, 0.1210, 0.0
8, 0.3000, 0.1000, 0.0
9, 0.0000, 0.2000, 0.0
10, 0.1120, 0.2260, 0.0
11, 0.1730, 0.1890, 0.0
12, 0.3000, 0.2000, 0.0
13, 0.0000, 0.3000, 0.0
14, 0.1000, 0.3000, 0.0
15, 0.2000, 0.3000, 0.0
16, 0.3000, 0.3000, 0.0
*ELEMENT_SHELL
1, 1, 1, 2, 6, 5
2, 1, 2, 3, 7, 6
3, 1, 3, 4, 8, 7
4, 1, 5, 6, 10, 9
5, 1, 6, 7, 11, 10
6, 1, 7, 8, 12, 11
7, 1, 9, 10, 14, 13
8, 1, 10, 11, 15, 14
9, 1, 11, 12, 16, 15
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"plate"
1, 1, 0, 0.01
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 100.0, -30.0, 0.0
*OUTPUT_NODE
N, 6
*OUTPUT_NODE
N, 7
*OUTPUT_NODE
N, 10
*OUTPUT_NODE
N, 11
*OUTPUT_NODE
N, 1
*END

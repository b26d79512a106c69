*UNIT_SYSTEM
SI
*TIME
1.0e-3, 0.8
*OUTPUT
1.0e-4, 1.0e-4, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 3.0, 4.0, 5.0
*SET_NODE
10
1, 2, 3, 4, 5, 6, 7, 8
*OUTPUT_NODE
NS, 10
*BC_MOTION
"code 0"
1
0, 1, 0, 0, 0, 0, 0.0, 0.0
*BC_MOTION
"code 1"
2
0, 2, 1, 0, 0, 0, 0.0, 0.0
*BC_MOTION
"code 2"
3
0, 3, 2, 0, 0, 0, 0.0, 0.0
*BC_MOTION
"code 3"
4
0, 4, 3, 0, 0, 0, 0.0, 0.0
*BC_MOTION
"code 4"
5
0, 5, 4, 0, 0, 0, 0.0, 0.0
*BC_MOTION
"code 5"
6
0, 6, 5, 0, 0, 0, 0.0, 0.0
*BC_MOTION
"code 6"
7
0, 7, 6, 0, 0, 0, 0.0, 0.0
*BC_MOTION
"code 7"
8
0, 8, 7, 0, 0, 0, 0.0, 0.0
*END

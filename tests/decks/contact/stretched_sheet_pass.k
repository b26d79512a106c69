# A steel block (20 mm cube) falls under 100 m/s^2 onto a one-element shell
# sheet whose far edge is pulled along x at 1000 m/s (the near edge held):
# the sheet grows from 10 x 100 mm. At the first landing (7 ms) the sheet
# has about 700 times its first area and carries the block, which bounces;
# at the second (21 ms) it has about 2100 times its first area, so its
# contact faces are left out and the block falls through in free fall.
*UNIT_SYSTEM
SI
*TIME
3.0e-2, 0.6
*OUTPUT
1.0, 2.0e-4, 0, 0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"sheet"
1, 1, 0, 0.001
*PART
"block"
2, 1
*NODE
1, 0.0, 0.0, 0.0
2, 0.01, 0.0, 0.0
3, 0.01, 0.1, 0.0
4, 0.0, 0.1, 0.0
11, 0.40, 0.04, 0.003
12, 0.42, 0.04, 0.003
13, 0.42, 0.06, 0.003
14, 0.40, 0.06, 0.003
15, 0.40, 0.04, 0.023
16, 0.42, 0.04, 0.023
17, 0.42, 0.06, 0.023
18, 0.40, 0.06, 0.023
*ELEMENT_SHELL
1, 1, 1, 2, 3, 4
*ELEMENT_SOLID
2, 2, 11, 12, 13, 14, 15, 16, 17, 18
*SET_NODE
1
1, 4
*SET_NODE
2
2, 3
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 1, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 2, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 1000, 0
*CURVE
4
0, 100
1, 100
*LOAD_GRAVITY
3, 4, 0, 0, 1.0
*OUTPUT_NODE
N, 3
N, 11
*CONTACT
"sheet"
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
*END

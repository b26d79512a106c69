*UNIT_SYSTEM
MMTONS
*TIME
2.0e-5, 0.6
*NODE
1, 0, 0, 0
2, 1, 0, 0
3, 1, 1, 0
4, 0, 1, 0
5, 0, 0, 1
6, 1, 0, 1
7, 1, 1, 1
8, 0, 1, 1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1, 0, 0, 0, 0, 0.02
*MAT_METAL
"steel"
1, 7.8e-9, 210000, 0.3
3, 0, 0, 0, 0, 0, 0, 0
*CURVE
3
0, 300
1, 500
*SET_NODE
1
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 1, 1.0e5, 0.0, 0.0

*UNIT_SYSTEM
SI
*TIME
0.1, 0.8
*OUTPUT
1.0e-2, 1.0e-2, 0, 0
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
1, 1000.0, 1.0e9, 0.3
*PART
1, 1
*SET_NODE
10
1, 2, 3, 4, 5, 6, 7, 8
*OUTPUT_NODE
N, 7
*CURVE
7
0.0, 100.0
1.0, 100.0
*LOAD_FORCE
NS, 10, 1, 7, 1.0, 0, 0, 0
*ADD_MASS
"on the block"
3, NS, 10, 1000.0, 0
*END

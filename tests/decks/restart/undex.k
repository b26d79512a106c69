*UNIT_SYSTEM
SI
*TIME
2.0e-3
*OUTPUT
5.0e-4, 2.0e-5, 1.0e-3, 0
*NODE
1, 1.0, -0.5, -0.5
2, 1.02, -0.5, -0.5
3, 1.02, 0.5, -0.5
4, 1.0, 0.5, -0.5
5, 1.0, -0.5, 0.5
6, 1.02, -0.5, 0.5
7, 1.02, 0.5, 0.5
8, 1.0, 0.5, 0.5
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*LOAD_UNDEX
"charge in water, a plate in the shock at the dump and the bubble growing"
1
P, 1, 0.0, 0.0, 0.0, Z, 10.0
1.0, 1600.0, 1.67e9, 1019.0, 0.18, 0.185, 1.3, 1.04e8
0.8, 2.0, 0.0, 0.0, 0.0
*OUTPUT_NODE
N, 1
N, 7
*END

*UNIT_SYSTEM
SI
*TIME
2.0e-3
*OUTPUT
5.0e-4, 2.0e-5, 1.0e-3, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.01, 0.0, 0.0
3, 0.01, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 0.01, 0.0, 1.0
7, 0.01, 1.0, 1.0
8, 0.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*LOAD_AIR_BLAST
"charge in front of a plate, a gauge beside it"
1
P, 1, 1.0, -2.47, 0.5, 0.5, 0, 0
1, 0, 0.0, 0.0, 0, 0.0
*OUTPUT_SENSOR
"gauge"
1, 0, -2.47, 3.5, 0.5, 0.0
*OUTPUT_NODE
N, 1
N, 7
*END

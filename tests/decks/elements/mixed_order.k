*TIME
2.0e-4
*NODE
1, 0, 0, 0
2, 1, 0, 0
3, 1, 1, 0
4, 0, 1, 0
5, 0, 0, 1
6, 1, 0, 1
7, 1, 1, 1
8, 0, 1, 1
9, 2, 0, 0
10, 2, 1, 0
11, 2, 0, 1
12, 2, 1, 1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 2, 9, 10, 3, 6, 11, 12, 7
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"linear"
1, 1
"quadratic"
2, 1
*CHANGE_P-ORDER
P, 2, 2
*INITIAL_VELOCITY
P, 2, 10.0, 0, 0
*END

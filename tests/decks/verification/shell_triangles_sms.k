# The mass-scaled plate of triangular shells with selective mass scaling on its
# part: shells take no selective terms, so it runs on its lumped and added
# masses as without the command.
*UNIT_SYSTEM
SI
*TIME
2.0e-3, 0.9, 4.0e-5
*OUTPUT
1.0e-4, 1.0e-9, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.1, 0.0, 0.0
3, 0.2, 0.0, 0.0
4, 0.3, 0.0, 0.0
5, 0.4, 0.0, 0.0
6, 0.0, 0.1, 0.0
7, 0.1, 0.1, 0.0
8, 0.2, 0.1, 0.0
9, 0.3, 0.1, 0.0
10, 0.4, 0.1, 0.0
11, 0.0, 0.2, 0.0
12, 0.1, 0.2, 0.0
13, 0.2, 0.2, 0.0
14, 0.3, 0.2, 0.0
15, 0.4, 0.2, 0.0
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
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"plate"
1, 1, 0, 0.01
*INITIAL_VELOCITY
N, 7, 0.0, 0.0, 5.0
*INITIAL_VELOCITY
N, 8, 0.0, 0.0, 5.0
*INITIAL_VELOCITY
N, 9, 0.0, 0.0, 5.0
*SMS
P, 1, 1.0, 0.0, 4.0e-5
*END

# Free steel plate of 0.4 x 0.2 m, 10 mm thick, of 4 x 2 quadrilateral shells
# whose middle line starts out of the plane, run with a minimum step of
# 4e-5 s, about 2.5 times the shells' own stable step: mass scaling adds
# the mass that keeps the plate stable at that step.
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
1, 1, 1, 2, 7, 6
2, 1, 2, 3, 8, 7
3, 1, 3, 4, 9, 8
4, 1, 4, 5, 10, 9
5, 1, 6, 7, 12, 11
6, 1, 7, 8, 13, 12
7, 1, 8, 9, 14, 13
8, 1, 9, 10, 15, 14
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
*END

# Free Mooney-Rivlin sheet of 40 x 20 mm, 2 mm thick, of 4 x 2 quadrilateral
# shells, stretching along x about its centre while its middle line starts
# out of the plane; the thickness follows from zero normal stress.
*UNIT_SYSTEM
MMTONS
*TIME
2.0e-3, 0.05
*OUTPUT
2.0e-5, 1.0e-9, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 10.0, 0.0, 0.0
3, 20.0, 0.0, 0.0
4, 30.0, 0.0, 0.0
5, 40.0, 0.0, 0.0
6, 0.0, 10.0, 0.0
7, 10.0, 10.0, 0.0
8, 20.0, 10.0, 0.0
9, 30.0, 10.0, 0.0
10, 40.0, 10.0, 0.0
11, 0.0, 20.0, 0.0
12, 10.0, 20.0, 0.0
13, 20.0, 20.0, 0.0
14, 30.0, 20.0, 0.0
15, 40.0, 20.0, 0.0
*ELEMENT_SHELL
1, 1, 1, 2, 7, 6
2, 1, 2, 3, 8, 7
3, 1, 3, 4, 9, 8
4, 1, 4, 5, 10, 9
5, 1, 6, 7, 12, 11
6, 1, 7, 8, 13, 12
7, 1, 8, 9, 14, 13
8, 1, 9, 10, 15, 14
*MAT_MOONEY_RIVLIN
"rubber"
1, 1.1e-9, 200.0
0.5, 0.1
*PART
"sheet"
1, 1, 0, 2.0
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
20.0, 10.0, 0.0, 1.0e3, 0.0, 0.0
*INITIAL_VELOCITY
N, 7, 0.0, 0.0, 1.0e3
*INITIAL_VELOCITY
N, 8, 0.0, 0.0, 1.0e3
*INITIAL_VELOCITY
N, 9, 0.0, 0.0, 1.0e3
*END

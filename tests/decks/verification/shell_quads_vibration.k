# Free steel plate of 0.4 x 0.2 m, 10 mm thick, of 4 x 2 quadrilateral shells,
# stretching along x about its centre while the nodes of its middle line start
# out of the plane: membrane and bending energy trade with the kinetic energy.
# Poisson's ratio 0.3: the thickness strain keeps the normal stress at zero.
# A step scale of 0.1 (the coarse mesh starts from a sudden stretching) keeps
# the plate's own numerical losses well below the energy checked.
*UNIT_SYSTEM
SI
*TIME
4.0e-4, 0.1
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
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
0.2, 0.1, 0.0, 100.0, 0.0, 0.0
*INITIAL_VELOCITY
N, 7, 0.0, 0.0, 5.0
*INITIAL_VELOCITY
N, 8, 0.0, 0.0, 5.0
*INITIAL_VELOCITY
N, 9, 0.0, 0.0, 5.0
*END

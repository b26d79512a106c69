# Two 10-node quadratic tetrahedra sharing the face x = 0.01 m (corners
# (0.01, 0, 0), (0.01, 0.01, 0), (0.01, 0, 0.01), apexes at x = 0 and
# x = 0.02), both failing by node splitting (brittle damage, 100 MPa,
# stress-based crack direction), stretched along x by a velocity rising from
# -20 m/s at x = 0 to +20 m/s at x = 0.02: the shared face, its corners and
# its mid-edge nodes open and the two elements fly apart.
*UNIT_SYSTEM
SI
*TIME
4.0e-5, 0.1
*OUTPUT
1.0e-5, 1.0e-6, 0, 1
*NODE
1, 0.010000, 0.000000, 0.000000
2, 0.010000, 0.010000, 0.000000
3, 0.010000, 0.000000, 0.010000
4, 0.000000, 0.000000, 0.000000
5, 0.020000, 0.000000, 0.000000
6, 0.010000, 0.005000, 0.000000
7, 0.010000, 0.005000, 0.005000
8, 0.010000, 0.000000, 0.005000
9, 0.005000, 0.000000, 0.005000
10, 0.005000, 0.005000, 0.000000
11, 0.005000, 0.000000, 0.000000
12, 0.015000, 0.005000, 0.000000
13, 0.015000, 0.000000, 0.005000
14, 0.015000, 0.000000, 0.000000
*ELEMENT_QTET
1, 1
1, 3, 2, 4, 8, 7, 6, 9, 10, 11
2, 2
1, 2, 3, 5, 6, 7, 8, 12, 13, 14
*MAT_ELASTIC
2, 7800.0, 210.0e9, 0.0, 1
*PROP_DAMAGE_BRITTLE
1, 3
1.0e8
*PART
1, 2
*PART
2, 2
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
0.01, 0.0, 0.0, 2000.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
0.01, 0.0, 0.0, 2000.0, 0.0, 0.0
*END

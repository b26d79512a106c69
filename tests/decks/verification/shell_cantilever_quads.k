# Cantilever strip of steel, 1 m long, 50 mm wide, 20 mm thick, of 10
# quadrilateral shells: clamped at x = 0 (root nodes held, the root edge on
# the symmetry plane x = 0) and set swinging with a velocity growing as
# (x/L)^2; Poisson's ratio 0. Beam theory: first period
# 2 pi L^2 / (1.8751^2 sqrt(E t^2 / (12 rho))) = 0.05965 s.
*UNIT_SYSTEM
SI
*TIME
0.095
*OUTPUT
0.0095, 1.0e-9, 0, 0
*NODE
1, 0, 0, 0.0
2, 0.1, 0, 0.0
3, 0.2, 0, 0.0
4, 0.3, 0, 0.0
5, 0.4, 0, 0.0
6, 0.5, 0, 0.0
7, 0.6, 0, 0.0
8, 0.7, 0, 0.0
9, 0.8, 0, 0.0
10, 0.9, 0, 0.0
11, 1, 0, 0.0
12, 0, 0.05, 0.0
13, 0.1, 0.05, 0.0
14, 0.2, 0.05, 0.0
15, 0.3, 0.05, 0.0
16, 0.4, 0.05, 0.0
17, 0.5, 0.05, 0.0
18, 0.6, 0.05, 0.0
19, 0.7, 0.05, 0.0
20, 0.8, 0.05, 0.0
21, 0.9, 0.05, 0.0
22, 1, 0.05, 0.0
*ELEMENT_SHELL
1, 1, 1, 2, 13, 12
2, 1, 2, 3, 14, 13
3, 1, 3, 4, 15, 14
4, 1, 4, 5, 16, 15
5, 1, 5, 6, 17, 16
6, 1, 6, 7, 18, 17
7, 1, 7, 8, 19, 18
8, 1, 8, 9, 20, 19
9, 1, 9, 10, 21, 20
10, 1, 10, 11, 22, 21
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0
*PART
"strip"
1, 1, 0, 0.02
*SET_NODE
10
1, 12
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_SYMMETRY
1, 0, 0, 0, 0.0
*INITIAL_VELOCITY
N, 2, 0.0, 0.0, 0.01
*INITIAL_VELOCITY
N, 13, 0.0, 0.0, 0.01
*INITIAL_VELOCITY
N, 3, 0.0, 0.0, 0.04
*INITIAL_VELOCITY
N, 14, 0.0, 0.0, 0.04
*INITIAL_VELOCITY
N, 4, 0.0, 0.0, 0.09
*INITIAL_VELOCITY
N, 15, 0.0, 0.0, 0.09
*INITIAL_VELOCITY
N, 5, 0.0, 0.0, 0.16
*INITIAL_VELOCITY
N, 16, 0.0, 0.0, 0.16
*INITIAL_VELOCITY
N, 6, 0.0, 0.0, 0.25
*INITIAL_VELOCITY
N, 17, 0.0, 0.0, 0.25
*INITIAL_VELOCITY
N, 7, 0.0, 0.0, 0.36
*INITIAL_VELOCITY
N, 18, 0.0, 0.0, 0.36
*INITIAL_VELOCITY
N, 8, 0.0, 0.0, 0.49
*INITIAL_VELOCITY
N, 19, 0.0, 0.0, 0.49
*INITIAL_VELOCITY
N, 9, 0.0, 0.0, 0.64
*INITIAL_VELOCITY
N, 20, 0.0, 0.0, 0.64
*INITIAL_VELOCITY
N, 10, 0.0, 0.0, 0.81
*INITIAL_VELOCITY
N, 21, 0.0, 0.0, 0.81
*INITIAL_VELOCITY
N, 11, 0.0, 0.0, 1
*INITIAL_VELOCITY
N, 22, 0.0, 0.0, 1
*OUTPUT_NODE
N, 11
*END

# Cantilever strip of steel, 1 m long, 50 mm wide, 20 mm thick, of 10 x 2
# cells of 100 x 25 mm, each split into two triangular shells (diagonals
# alternating): clamped at x = 0 (root nodes held, the root edge on the
# symmetry plane x = 0) and set swinging with a velocity growing as (x/L)^2;
# Poisson's ratio 0. Beam theory: first period 0.05965 s.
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
12, 0, 0.025, 0.0
13, 0.1, 0.025, 0.0
14, 0.2, 0.025, 0.0
15, 0.3, 0.025, 0.0
16, 0.4, 0.025, 0.0
17, 0.5, 0.025, 0.0
18, 0.6, 0.025, 0.0
19, 0.7, 0.025, 0.0
20, 0.8, 0.025, 0.0
21, 0.9, 0.025, 0.0
22, 1, 0.025, 0.0
23, 0, 0.05, 0.0
24, 0.1, 0.05, 0.0
25, 0.2, 0.05, 0.0
26, 0.3, 0.05, 0.0
27, 0.4, 0.05, 0.0
28, 0.5, 0.05, 0.0
29, 0.6, 0.05, 0.0
30, 0.7, 0.05, 0.0
31, 0.8, 0.05, 0.0
32, 0.9, 0.05, 0.0
33, 1, 0.05, 0.0
*ELEMENT_SHELL
1, 1, 1, 2, 13, 13
2, 1, 1, 13, 12, 12
3, 1, 2, 3, 13, 13
4, 1, 3, 14, 13, 13
5, 1, 3, 4, 15, 15
6, 1, 3, 15, 14, 14
7, 1, 4, 5, 15, 15
8, 1, 5, 16, 15, 15
9, 1, 5, 6, 17, 17
10, 1, 5, 17, 16, 16
11, 1, 6, 7, 17, 17
12, 1, 7, 18, 17, 17
13, 1, 7, 8, 19, 19
14, 1, 7, 19, 18, 18
15, 1, 8, 9, 19, 19
16, 1, 9, 20, 19, 19
17, 1, 9, 10, 21, 21
18, 1, 9, 21, 20, 20
19, 1, 10, 11, 21, 21
20, 1, 11, 22, 21, 21
21, 1, 12, 13, 23, 23
22, 1, 13, 24, 23, 23
23, 1, 13, 14, 25, 25
24, 1, 13, 25, 24, 24
25, 1, 14, 15, 25, 25
26, 1, 15, 26, 25, 25
27, 1, 15, 16, 27, 27
28, 1, 15, 27, 26, 26
29, 1, 16, 17, 27, 27
30, 1, 17, 28, 27, 27
31, 1, 17, 18, 29, 29
32, 1, 17, 29, 28, 28
33, 1, 18, 19, 29, 29
34, 1, 19, 30, 29, 29
35, 1, 19, 20, 31, 31
36, 1, 19, 31, 30, 30
37, 1, 20, 21, 31, 31
38, 1, 21, 32, 31, 31
39, 1, 21, 22, 33, 33
40, 1, 21, 33, 32, 32
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0
*PART
"strip"
1, 1, 0, 0.02
*SET_NODE
10
1, 12, 23
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_SYMMETRY
1, 0, 0, 0, 0.0
*INITIAL_VELOCITY
N, 2, 0.0, 0.0, 0.01
*INITIAL_VELOCITY
N, 3, 0.0, 0.0, 0.04
*INITIAL_VELOCITY
N, 4, 0.0, 0.0, 0.09
*INITIAL_VELOCITY
N, 5, 0.0, 0.0, 0.16
*INITIAL_VELOCITY
N, 6, 0.0, 0.0, 0.25
*INITIAL_VELOCITY
N, 7, 0.0, 0.0, 0.36
*INITIAL_VELOCITY
N, 8, 0.0, 0.0, 0.49
*INITIAL_VELOCITY
N, 9, 0.0, 0.0, 0.64
*INITIAL_VELOCITY
N, 10, 0.0, 0.0, 0.81
*INITIAL_VELOCITY
N, 11, 0.0, 0.0, 1
*INITIAL_VELOCITY
N, 13, 0.0, 0.0, 0.01
*INITIAL_VELOCITY
N, 14, 0.0, 0.0, 0.04
*INITIAL_VELOCITY
N, 15, 0.0, 0.0, 0.09
*INITIAL_VELOCITY
N, 16, 0.0, 0.0, 0.16
*INITIAL_VELOCITY
N, 17, 0.0, 0.0, 0.25
*INITIAL_VELOCITY
N, 18, 0.0, 0.0, 0.36
*INITIAL_VELOCITY
N, 19, 0.0, 0.0, 0.49
*INITIAL_VELOCITY
N, 20, 0.0, 0.0, 0.64
*INITIAL_VELOCITY
N, 21, 0.0, 0.0, 0.81
*INITIAL_VELOCITY
N, 22, 0.0, 0.0, 1
*INITIAL_VELOCITY
N, 24, 0.0, 0.0, 0.01
*INITIAL_VELOCITY
N, 25, 0.0, 0.0, 0.04
*INITIAL_VELOCITY
N, 26, 0.0, 0.0, 0.09
*INITIAL_VELOCITY
N, 27, 0.0, 0.0, 0.16
*INITIAL_VELOCITY
N, 28, 0.0, 0.0, 0.25
*INITIAL_VELOCITY
N, 29, 0.0, 0.0, 0.36
*INITIAL_VELOCITY
N, 30, 0.0, 0.0, 0.49
*INITIAL_VELOCITY
N, 31, 0.0, 0.0, 0.64
*INITIAL_VELOCITY
N, 32, 0.0, 0.0, 0.81
*INITIAL_VELOCITY
N, 33, 0.0, 0.0, 1
*OUTPUT_NODE
N, 11
*END

# A block (part 1, 0.1 x 0.1 x 0.1 at z 0.2 to 0.3) moves down at 1 m/s with
# a bar of diameter 0.01 (radius 0.005) embedded along its axis; the bar's
# tip sticks out 0.0048 below the block. Under it a held block (part 3) has
# its top face at z = 0.19. With the rebar contact on, the tip meets that
# face at once and the bond hands the contact force to the moving block,
# which bounces back. A row every step.
*UNIT_SYSTEM
SI
*TIME
3.0e-3
*OUTPUT
1.0e-6, 1.0e-6, 0, 0
*CONTACT_REBAR
1
*NODE
1, 0.0, 0.0, 0.2
2, 0.1, 0.0, 0.2
3, 0.1, 0.1, 0.2
4, 0.0, 0.1, 0.2
5, 0.0, 0.0, 0.3
6, 0.1, 0.0, 0.3
7, 0.1, 0.1, 0.3
8, 0.0, 0.1, 0.3
11, -0.05, -0.05, 0.0
12, 0.15, -0.05, 0.0
13, 0.15, 0.15, 0.0
14, -0.05, 0.15, 0.0
15, -0.05, -0.05, 0.19
16, 0.15, -0.05, 0.19
17, 0.15, 0.15, 0.19
18, -0.05, 0.15, 0.19
101, 0.05, 0.05, 0.25
102, 0.05, 0.05, 0.1952
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 3, 11, 12, 13, 14, 15, 16, 17, 18
*ELEMENT_REBAR
1, 2, 101, 102, 0
*MAT_ELASTIC
1, 2400.0, 30.0e9, 0.0
*MAT_REBAR
2, 7850.0, 200.0e9, 0.3, 0, 0, 0
9, 0, 0, 0, 0, 0
*PART
"moving block"
1, 1
"bar"
2, 2, 0, 0.01
"held block"
3, 1
*CURVE
9
0.0, 1.0e12
1.0, 1.0e12
*BC_MOTION
1
P, 3, 7, 0, 0, 0, 0.0, 0.0
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -1.0
*SET_NODE
10
101, 102
*INITIAL_VELOCITY
NS, 10, 0.0, 0.0, -1.0
*END

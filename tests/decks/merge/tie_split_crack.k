# Two steel cubes of 10 mm side by side along x (part 1, split-capable:
# brittle damage at 10 MPa) carry two separate cubes on top (parts 2 and 4),
# tied to the block below by one *MERGE with a cohesive failure whose sixth
# value asks for the split check. The left half moves at -1 m/s, the right
# half at +1 m/s: the tension at the middle (about rho c v = 40 MPa) cracks
# the block at x = 0.01 m, and the ties of the top nodes over the crack line
# (next to the split corners) let go with it, so that the crack passes
# through the tied interface and each top cube leaves with its half. Tie
# strengths of 200 MPa (never reached by the ringing), fracture energy
# 50 J/m2.
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.1
*OUTPUT
1.0e-5, 5.0e-7, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.01, 0.0, 0.0
3, 0.02, 0.0, 0.0
4, 0.0, 0.01, 0.0
5, 0.01, 0.01, 0.0
6, 0.02, 0.01, 0.0
7, 0.0, 0.0, 0.01
8, 0.01, 0.0, 0.01
9, 0.02, 0.0, 0.01
10, 0.0, 0.01, 0.01
11, 0.01, 0.01, 0.01
12, 0.02, 0.01, 0.01
13, 0.0, 0.0, 0.01
14, 0.01, 0.0, 0.01
15, 0.01, 0.01, 0.01
16, 0.0, 0.01, 0.01
17, 0.0, 0.0, 0.02
18, 0.01, 0.0, 0.02
19, 0.01, 0.01, 0.02
20, 0.0, 0.01, 0.02
21, 0.01, 0.0, 0.01
22, 0.02, 0.0, 0.01
23, 0.02, 0.01, 0.01
24, 0.01, 0.01, 0.01
25, 0.01, 0.0, 0.02
26, 0.02, 0.0, 0.02
27, 0.02, 0.01, 0.02
28, 0.01, 0.01, 0.02
*ELEMENT_SOLID
1, 1, 1, 2, 5, 4, 7, 8, 11, 10
2, 3, 2, 3, 6, 5, 8, 9, 12, 11
3, 2, 13, 14, 15, 16, 17, 18, 19, 20
4, 4, 21, 22, 23, 24, 25, 26, 27, 28
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.0
*MAT_ELASTIC
2, 7800.0, 210.0e9, 0.0, 1
*PROP_DAMAGE_BRITTLE
1, 3
1.0e7
*PART
"block left"
1, 2
*PART
"top left"
2, 1
*PART
"block right"
3, 2
*PART
"top right"
4, 1
*SET_PART
10
2, 4
*SET_PART
20
1, 3
*MERGE
"glued"
PS, 10, PS, 20, 0.0, 1
*MERGE_FAILURE_COHESIVE
1, 2.0e8, 2.0e8, 50.0, 50.0, 0.0, 1.0
*INITIAL_VELOCITY
P, 1, -1.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, -1.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 3, 1.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 4, 1.0, 0.0, 0.0
*END

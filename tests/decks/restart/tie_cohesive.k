# Two steel cubes tied by *MERGE with a cohesive failure (1 kN interface,
# 0.05 J fracture energy), pulled apart by a load held at 1.6 kN: the ties
# let go near 15 microseconds and separate by 60; a dump at 40
# microseconds, while they soften.
*UNIT_SYSTEM
SI
*TIME
8.0e-5, 0.6
*OUTPUT
1.0e-5, 1.0e-6, 4.0e-5, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.01, 0.0, 0.0
3, 0.01, 0.01, 0.0
4, 0.0, 0.01, 0.0
5, 0.0, 0.0, 0.01
6, 0.01, 0.0, 0.01
7, 0.01, 0.01, 0.01
8, 0.0, 0.01, 0.01
9, 0.0, 0.0, 0.01
10, 0.01, 0.0, 0.01
11, 0.01, 0.01, 0.01
12, 0.0, 0.01, 0.01
13, 0.0, 0.0, 0.02
14, 0.01, 0.0, 0.02
15, 0.01, 0.01, 0.02
16, 0.0, 0.01, 0.02
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 9, 10, 11, 12, 13, 14, 15, 16
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*PART
2, 1
*MERGE
"glued"
P, 2, P, 1, 0.0, 1
*MERGE_FAILURE_COHESIVE
1, 1.0e7, 1.0e7, 500.0, 500.0, 0.0, 0.0
*SET_NODE
10
1, 2, 3, 4
*CURVE
7
0.0, 0.0
2.5e-5, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 3, 0, 0, 0, 0.0, 0.0
*LOAD_FORCE
N, 13, 3, 7, 400.0, 0, 0, 0
*LOAD_FORCE
N, 14, 3, 7, 400.0, 0, 0, 0
*LOAD_FORCE
N, 15, 3, 7, 400.0, 0, 0, 0
*LOAD_FORCE
N, 16, 3, 7, 400.0, 0, 0, 0
*END

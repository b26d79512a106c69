# Heat across a tie: a 10 mm cube (one hexahedron) tied by its four bottom
# nodes onto a plate of 2 x 2 x 1 hexahedra (20 x 20 x 5 mm), each tied node at
# the centre of one of the plate's top faces; the plate's bottom is held. The
# cube starts 100 K above the plate; dumped at 5 ms.
*UNIT_SYSTEM
SI
*TIME
0.01, 0.7
*OUTPUT
2.0e-3, 1.0e-4, 5.0e-3, 0
*MAT_ELASTIC
1, 1000.0, 1.0e6, 0.3, 0, 3
*PROP_THERMAL
3, 0.0, 1.0, 100.0, 0.9, 300.0, 0
*MAT_ELASTIC
2, 1000.0, 1.0e6, 0.3, 0, 4
*PROP_THERMAL
4, 0.0, 1.0, 100.0, 0.9, 300.0, 0
*PART
"plate"
1, 1
*PART
"cube"
2, 2
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
3, 0.02, 0, 0
4, 0, 0.01, 0
5, 0.01, 0.01, 0
6, 0.02, 0.01, 0
7, 0, 0.02, 0
8, 0.01, 0.02, 0
9, 0.02, 0.02, 0
10, 0, 0, 0.005
11, 0.01, 0, 0.005
12, 0.02, 0, 0.005
13, 0, 0.01, 0.005
14, 0.01, 0.01, 0.005
15, 0.02, 0.01, 0.005
16, 0, 0.02, 0.005
17, 0.01, 0.02, 0.005
18, 0.02, 0.02, 0.005
19, 0.005, 0.005, 0.005
20, 0.015, 0.005, 0.005
21, 0.015, 0.015, 0.005
22, 0.005, 0.015, 0.005
23, 0.005, 0.005, 0.015
24, 0.015, 0.005, 0.015
25, 0.015, 0.015, 0.015
26, 0.005, 0.015, 0.015
*ELEMENT_SOLID
1, 1, 1, 2, 5, 4, 10, 11, 14, 13
2, 1, 2, 3, 6, 5, 11, 12, 15, 14
3, 1, 4, 5, 8, 7, 13, 14, 17, 16
4, 1, 5, 6, 9, 8, 14, 15, 18, 17
5, 2, 19, 20, 21, 22, 23, 24, 25, 26
*SET_NODE
1
1, 2, 3, 4, 5, 6, 7, 8
9
*BC_MOTION
1
NS, 1, 7, 0, 0, 0, 0.0, 0.0
*INITIAL_TEMPERATURE
P, 1, 0, 300.0
*INITIAL_TEMPERATURE
P, 2, 0, 400.0
*MERGE
"cube on plate"
P, 2, P, 1, 0.0, 0, 0, 0, 0.0, 0
*END

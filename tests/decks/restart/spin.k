# Steel cube of 10 mm, 2x1x1 hexahedra, spinning about the z axis through its
# centre at 1000 rad/s; restart decks at 5e-4 s (0.5 rad) and at the end.
*UNIT_SYSTEM
SI
*TIME
1.0e-3
*OUTPUT
1.0e-3, 1.0e-5, 5.0e-4, 0
0, 0, P, 1
*NODE
1, 0.0, 0.0, 0.0
2, 0.005, 0.0, 0.0
3, 0.01, 0.0, 0.0
4, 0.0, 0.01, 0.0
5, 0.005, 0.01, 0.0
6, 0.01, 0.01, 0.0
7, 0.0, 0.0, 0.01
8, 0.005, 0.0, 0.01
9, 0.01, 0.0, 0.01
10, 0.0, 0.01, 0.01
11, 0.005, 0.01, 0.01
12, 0.01, 0.01, 0.01
*ELEMENT_SOLID
1, 1, 1, 2, 5, 4, 7, 8, 11, 10
2, 1, 2, 3, 6, 5, 8, 9, 12, 11
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 1000.0
0.005, 0.005, 0.0
*OUTPUT_NODE
N, 1
N, 12
*OUTPUT_ELEMENT
E, 1
*END

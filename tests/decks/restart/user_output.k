# A unit cube in uniaxial strain: the face x = 0 held, the face x = 1 pulled
# at 0.1 m/s, every node held in y and z. Two user outputs: function 2 t and
# the constant curve 7 against time (a title with a dot and a path in it),
# and function 2 t against curve 7 (no title). Dumped at 1 ms.
*UNIT_SYSTEM
SI
*TIME
2.0e-3
*OUTPUT
2.0e-3, 2.0e-4, 1.0e-3, 0
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"block"
1, 1
*SET_NODE
10
1, 4, 5, 8
*SET_NODE
20
2, 3, 6, 7
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 20, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.1, 0
*FUNCTION
14, 0, 0, 0, 0, 0
2.0 * t
*OUTPUT_USER
"plate 1.5/.."
7, t, 0, 3
twice t, 14, 0
c7, 7, 0
*OUTPUT_USER
""
8, c7, 7, 0
time again, 14, 3
*END

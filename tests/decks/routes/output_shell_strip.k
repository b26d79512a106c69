# Membrane strip 0.2 x 0.1 m, 10 mm thick, of one quadrilateral shell (x 0..0.1)
# and two triangular shells (x 0.1..0.2): every node is driven so the strip
# stretches uniformly along X at 1 1/s with no lateral strain.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*OUTPUT
5.0e-5, 1.0e-6, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.1, 0.0, 0.0
3, 0.2, 0.0, 0.0
4, 0.0, 0.1, 0.0
5, 0.1, 0.1, 0.0
6, 0.2, 0.1, 0.0
*ELEMENT_SHELL
1, 1, 1, 2, 5, 4
2, 1, 2, 3, 6, 6
3, 1, 2, 6, 5, 5
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"strip"
1, 1, 0, 0.01
*SET_NODE
10
1, 4
*SET_NODE
20
2, 5
*SET_NODE
30
3, 6
*SET_ELEMENT
40
2, 3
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
*BC_MOTION
3
NS, 30, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.2, 0
*OUTPUT_NODE
N, 6
*OUTPUT_ELEMENT
E, 1
*OUTPUT_ELEMENT
ES, 40
*END

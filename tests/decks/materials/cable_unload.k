# One hexahedron of cable with its corner node 7 pulled out along the
# diagonal and brought back: the fibres at the integration point next to the
# corner pass their failure strain and break (damage 1) while the other
# points stay below it, so the element does not erode; back at a stretch
# below the cap strain the broken point carries its matrix stress only.
*UNIT_SYSTEM
SI
*TIME
2.0e-2
*OUTPUT
1.0e-3, 1.0e-3, 0, 0
*NODE
1, 0, 0, 0
2, 0.1, 0, 0
3, 0.1, 0.1, 0
4, 0, 0.1, 0
5, 0, 0, 0.1
6, 0.1, 0, 0.1
7, 0.1, 0.1, 0.1
8, 0, 0.1, 0.1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"strand"
1, 1
*MAT_CABLE
"strand"
1, 1500, 1.0e7, 0.3, 0, 0, 0, 0
1.0e8, 5.0e8, 2.0e8, 0.12, 1.0e7, 0, 0, 0
*SET_NODE
10
1, 2, 3, 4, 5, 6, 8
*SET_NODE
20
7
*CURVE
7
0.0, 1.0
0.01, 1.0
0.0101, -1.0
0.016, -1.0
0.0161, 0.0
1.0, 0.0
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 20, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 1.0, 0
1, 2, 7, 1.0, 0
1, 3, 7, 1.0, 0
*OUTPUT_ELEMENT
E, 1
*END

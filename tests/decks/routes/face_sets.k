*UNIT_SYSTEM
SI
*TIME
1.0e-3, 0.8
*OUTPUT
1.0e-4, 1.0e-5, 0, 0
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
*SET_FACE
"top and front"
5
5, 6, 7, 8
1, 2, 6, 5
*SET_FACE
9
1, 2, 3, 4
*SET_ELEMENT
3
1
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 10.0, 0.0, 0.0
*END

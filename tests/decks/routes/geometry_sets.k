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
*GEOMETRY_BOX
3
-1.0, 2.0, -1.0, 2.0, -1.0, 2.0
*SET_GEOMETRY
"whole box"
6
3, 3, 3, 3, 3, 3, 3, 3
3, 0, -3
*SET_GEOMETRY
7
3
*SET_GEOMETRY
"third set"
8
3
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 10.0, 0.0, 0.0
*END

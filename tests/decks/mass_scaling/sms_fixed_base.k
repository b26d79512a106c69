# One steel hexahedron held at its base by the nodes' constraint codes, pushed
# up and scaled: the base stays, the top swings.
*UNIT_SYSTEM
SI
*TIME
1.0e-4, 0.9
*OUTPUT
1.0e-5, 1.0e-9, 0, 0
*NODE
1, 0.0, 0.0, 0.0, 7
2, 0.01, 0.0, 0.0, 7
3, 0.01, 0.01, 0.0, 7
4, 0.0, 0.01, 0.0, 7
5, 0.0, 0.0, 0.01
6, 0.01, 0.0, 0.01
7, 0.01, 0.01, 0.01
8, 0.0, 0.01, 0.01
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*SMS
P, 1, 10.0
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 5.0
*END

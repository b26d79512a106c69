# One element of the creep type (a lead) squeezed along x, with its thermal
# card.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
3, 0.01, 0.01, 0
4, 0, 0.01, 0
5, 0, 0, 0.01
6, 0.01, 0, 0.01
7, 0.01, 0.01, 0.01
8, 0, 0.01, 0.01
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1
*MAT_CREEP
"lead"
1, 11340, 1.6e10, 0.44, 0, 1, 0, 0
5.0e6, 2.0e7, 0.5, 3.0, 2.0e7, 0, 0
*PROP_THERMAL
1, 1.2e-5, 477, 0, 0.9, 300, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

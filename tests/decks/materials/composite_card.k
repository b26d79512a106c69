# A steel block and the card of a layered glass-epoxy composite kept
# for later: the type has no model in this build, so no part uses it; the
# run reads, checks and echoes the card.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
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
*MAT_ELASTIC
"steel"
1, 7800, 2.1e11, 0.3
*MAT_COMPOSITE
"glass epoxy"
2, 2000.0, 40.0e9, 10.0e9, 10.0e9
0.07, 0.07, 0.3, 4.0e9, 3.5e9, 4.0e9, 1.0e9, 0.6e9
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

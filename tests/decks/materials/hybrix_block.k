# One element of the Hybrix type (a sandwich core in the global axes)
# squeezed along x, in the plane of the core.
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
*MAT_HYBRIX
"core"
1, 100, 1.0e9, 0.25, 0, 0, 0, 0
5.0e8, 0.02, 2.0, 0.5, 0.01, 0.05, 0.5, 0.05
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

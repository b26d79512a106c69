# One element of a multi-layer composite whose material axes are never given: the
# start-up stops the run.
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
*MAT_MULTILAYER_ORTHOTROPIC
"carbon epoxy"
1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0, 0
9.0e9, 4.5e9, 4.0e9, 0.28, 0.4, 0.01, 0.01, 1
0, 0, 0, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

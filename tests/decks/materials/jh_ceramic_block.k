# One silicon carbide element of the Johnson-Holmquist ceramic type squeezed along x.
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
*MAT_JH_CERAMIC
"silicon carbide"
1, 3215, 193.0e9, 0, 0, 0, 0, 0
0.96, 0.35, 0.0, 1.0, 0.65, 0, 0.37e9, 0.8
14.567e9, 0, 1.0, 0.48, 0.48, 204.785e9, 0, 0
0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -200.0, 0.0, 0.0
*END

# One steel element of the forming type squeezed along x: anisotropy that
# grows with the plastic strain and mixed hardening on a tabulated curve.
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
*MAT_FORMING
"sheet steel"
1, 7800, 2.1e11, 0.3, 0, 0, 0, 0
7, 0.3, 0.2, 0.5, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*CURVE
7
0, 3.0e8
1, 5.0e8
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

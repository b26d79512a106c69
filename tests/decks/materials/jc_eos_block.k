# One copper element of the Johnson-Cook type squeezed along x, with a
# Gruneisen equation of state.
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.6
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
*MAT_JC
"copper"
1, 8960, 117e9, 0.355, 0, 0, 1, 0
65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1
*PROP_THERMAL
1, 1.2e-5, 477, 0, 0.9, 300, 0
*EOS_GRUNEISEN
"copper"
1, 1.49, 2.17, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

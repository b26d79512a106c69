# One element of the Zerilli-Armstrong type (a copper) squeezed along x,
# with its thermal card.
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
*MAT_ZA
"copper"
1, 8960, 1.24e11, 0.34, 0, 1, 0, 0
46.5e6, 5.0e6, 1.0e-2, 0.0, 0.0, 0.0, 890.0e6, 0
0.0028, 0.000115, 0.0, 0.0, 0.0
*PROP_THERMAL
1, 1.2e-5, 477, 0, 0.9, 300, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

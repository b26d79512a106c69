# One element of the Johnson-Cook field type (a steel, constants on the
# card, no functions) squeezed along x, with its critical-work damage.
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
*MAT_JC_FIELD
"steel"
1, 7850, 2.0e11, 0.3, 0, 0, 0, 0
350.0e6, 275.0e6, 0.36, 0.022, 1.0, 293, 1800, 1.0
477, 0.9, 1.0e8, 0.1, 0.5, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

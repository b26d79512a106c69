# One element of dispersed-fibre tissue (two exponential families at +-0.5 rad) stretched along x.
*UNIT_SYSTEM
SI
*TIME
5.0e-3, 0.6
*NODE
1, 0, 0, 0
2, 0.1, 0, 0
3, 0.1, 0.1, 0
4, 0, 0.1, 0
5, 0, 0, 0.1
6, 0.1, 0, 0.1
7, 0.1, 0.1, 0.1
8, 0, 0.1, 0.1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1
*MAT_TISSUE_DISPERSED
"tissue"
1, 1000, 1.0e6, 0, 0, 0, 0, 0
0.2, 0.5, 1.0e8, 0, 0, 0, 0, 0
2, 1.0e5, 2.0, 0, 2, 0.5, 2, 0
2
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, 5.0, 1.0, 0.0
*END

# One element of a fibre composite whose material axes are given per node
# (the first direction along x, the second along y at every corner).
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
*MAT_ORTHOTROPIC
"carbon epoxy"
1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0.4, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*INITIAL_MATERIAL_DIRECTION
1, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
2, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
3, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
4, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
5, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
6, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
7, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
8, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
*END

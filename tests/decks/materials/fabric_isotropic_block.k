# One element of an isotropic fabric pulled along x: principal logarithmic
# strains through the law softened near zero strain.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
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
*MAT_FABRIC_ISOTROPIC
"membrane"
1, 1200, 2.0e9, 0.3, 0, 0, 0, 0
0.3, 0.01, 0.01, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, 20.0, 0.0, 0.0
*END

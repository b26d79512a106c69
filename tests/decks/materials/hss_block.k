# One element of high-strength steel squeezed along x: power-law hardening,
# a Hosford-type yield surface of exponent 8 and a viscous stress.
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
*MAT_HSS
"hss"
1, 7800, 2.1e11, 0.3, 0, 0, 0, 0
5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 8, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

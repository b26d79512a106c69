# One alumina element of the ceramic ICOCE type squeezed along x, up to its
# rebound (the energy report takes the bulk energy from the total strain).
*UNIT_SYSTEM
SI
*TIME
3.0e-6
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
*MAT_CERAMIC_ICOCE
"alumina"
1, 3800, 150.0e9, 0, 0, 0, 0, 0
230.0e9, 0, 0, 2.5e9, 0.3e9, 6.0e9, 0.3, 0
0, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -200.0, 0.0, 0.0
*END

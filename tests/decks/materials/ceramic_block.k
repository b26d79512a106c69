# One alumina element of the ceramic type squeezed along x.
# Step scale 0.6: a single free element is unstable at 0.9.
*UNIT_SYSTEM
SI
*TIME
3.0e-6, 0.6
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
*MAT_CERAMIC
"alumina"
1, 3800, 150.0e9, 0, 0, 0, 0, 0
2.0e9, 1.0, 0.2e9, 0.5, 0.01, 0, 0, 0
230.0e9, 0, 0, 1.0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -200.0, 0.0, 0.0
*END

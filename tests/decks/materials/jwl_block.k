# One element of JWL explosive squeezed along x. Its burn runs on the GPU
# engine only; without a detonation it stays unreacted.
# Step scale 0.6: a single free element is unstable at 0.9.
*UNIT_SYSTEM
SI
*TIME
1.0e-5, 0.6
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
*MAT_EXPLOSIVE_JWL
"tnt"
1, 1630, 8.0e9, 0.3, 0, 0, 0, 0
50.0e6, 30.0e6, 20.0, 0, 0, 0, 0, 0
371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

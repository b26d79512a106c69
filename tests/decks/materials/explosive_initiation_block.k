# One element of explosive initiation squeezed along x until both reaction
# stages ignite: its stress runs only on the GPU engine.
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
*MAT_EXPLOSIVE_INITIATION
"initiation"
1, 1630, 3.0e9, 0, 0, 0, 0, 0
8.0e9, 4.0, 50.0e6, 20.0e6, 0.5, 0.3, 4.0e9, 0.3
0.02, 0.2e9, 2.0e-6, 1.5, 1.0, 1.0e9, 1.0e-6, 1.0
0, 0.5, 0.1, 1e-4, 0, 0, 0.005, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -300.0, 0.0, 0.0
*END

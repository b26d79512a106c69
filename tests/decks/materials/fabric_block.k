# One element of a woven fabric pulled along x: fibre families along x and
# y in a plastic matrix with viscosity; the x fibres take damage.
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
*MAT_FABRIC
"woven"
1, 1500, 1.0e9, 0.3, 0, 0, 0, 0
1.0e10, 0.02, 0.1, 0.2, 0.25, 5.0e6, 0, 0
0, 90, 0, 0, 0.3, 0.3, 0, 0
100, 0.1, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, 20.0, 0.0, 0.0
*END

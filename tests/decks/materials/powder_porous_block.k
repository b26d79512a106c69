# One element of porous powder grains squeezed along x (no burn asked).
# Step scale 0.6: a single free element is unstable at 0.9.
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.6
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
*MAT_POWDER_BURN_POROUS
"porous grains"
1, 1600, 2.0e9, 0.25, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 20.0e6, 40.0e6, 0.5, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -80.0, 0.0, 0.0
*END

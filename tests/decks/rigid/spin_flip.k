# A rigid steel block 0.42426 x 0.24495 x 0.17321 m centred at the origin
# (the principal moments in the ratios 0.469 : 1.092 : 1.248) spins freely
# about its intermediate (y) axis at 20 rad/s with a perturbation of 1 %
*UNIT_SYSTEM
SI
*TIME
1.2, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 0.005
*COMPONENT_BOX
"block"
1, 1, 4, 2, 1
-0.21213, -0.122474, -0.0866025, 0.21213, 0.122474, 0.0866025
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.2, 20.0, 0.2
0.0, 0.0, 0.0
*END

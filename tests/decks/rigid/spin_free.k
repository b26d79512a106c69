# A rigid steel block 0.4 x 0.2 x 0.1 m centred at the origin spins freely
# about its z axis (a principal axis) at 50 rad/s.
*UNIT_SYSTEM
SI
*TIME
0.5, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 0.005
*COMPONENT_BOX
"block"
1, 1, 4, 2, 1
-0.2, -0.1, -0.05, 0.2, 0.1, 0.05
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 50.0
0.0, 0.0, 0.0
*END

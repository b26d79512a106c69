# A rigid steel cube of 0.2 m (62.4 kg, 2 x 2 x 2 hexahedra) held at one
# corner node, (-0.1, -0.1, -0.1), by *BC_MOTION and pushed by 624 N along x
# at its centre of gravity: a pendulum about that corner in a field of
# 10 m/s^2 along x, released 54.7 degrees from its bottom.
*UNIT_SYSTEM
SI
*TIME
0.6, 0.0, 0.0, 1.0e-4
*OUTPUT
0.05, 0.005
*COMPONENT_BOX
"cube"
1, 1, 2, 2, 2
-0.1, -0.1, -0.1, 0.1, 0.1, 0.1
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*CURVE
4
0, 624.0
10, 624.0
*LOAD_FORCE
"push"
1
P, 1, 1, 4, 1.0, 0, 0.0, 0.0
*BC_MOTION
"pivot"
1
0, 1, 7, 0, 0, 0, 0.0, 0.0
*END

# A rigid steel cube of 0.2 m (62.4 kg) moving at 1 m/s along x and
# spinning at 10 rad/s about z is teleported after 10 ms: lifted by 1 m,
# turned by 90 degrees about z and given the velocity (0, 0, -2) m/s.
*UNIT_SYSTEM
SI
*TIME
0.03, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 0.001
*COMPONENT_BOX
"cube"
1, 1, 2, 2, 2
-0.1, -0.1, -0.1, 0.1, 0.1, 0.1
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 10.0
0.0, 0.0, 0.0
*BC_TELEPORT
4
P, 1, 0, 0.01, 0, 0
0.0, 0.0, 1.0, 0.0, 0.0, 1.5707963267948966, 0.0, 0.0, -2.0
*END

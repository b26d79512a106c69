# A rigid block spinning at 50 rad/s about z with *RIGID_BODY_INERTIA: mass
# 100 kg, centre at the origin, principal moments 3, 4 and 5 kg m^2.
*UNIT_SYSTEM
SI
*TIME
0.1, 0.0, 0.0, 1.0e-4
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
*RIGID_BODY_INERTIA
1, 100.0, 0.0, 0.0, 0.0, 3.0, 4.0, 5.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 50.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*END

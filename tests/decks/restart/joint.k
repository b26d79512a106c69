# A rigid bar of 10 kg hangs from a fixed rigid block on a revolute joint
# about y at the origin; its centre of gravity is 0.4 m below the hinge and
# its moment about y through that centre is 0.4 kg m^2 (*RIGID_BODY_INERTIA).
# Under gravity 9.81 m/s^2 it swings from a small initial spin of
# 0.0886 rad/s about the hinge (amplitude 0.02 rad): period
# 2 pi sqrt((0.4 + 10 * 0.4^2) / (10 * 9.81 * 0.4)) = 1.41846 s. A store dump
# at 0.2 s, with the joint pulling the bar through its swing.
*UNIT_SYSTEM
SI
*TIME
0.4, 0.0, 0.0, 2.0e-4
*OUTPUT
0.1, 0.002, 0.2, 0
*COMPONENT_BOX
"bar"
1, 1, 1, 1, 1
-0.02, -0.02, -0.8, 0.02, 0.02, 0.0
*COMPONENT_BOX
"ground"
2, 2, 1, 1, 1
-0.05, -0.05, 0.05, 0.05, 0.05, 0.15
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
"bar"
1, 1
*PART
"ground"
2, 1
*RIGID_BODY_INERTIA
1, 10.0, 0.0, 0.0, -0.4, 0.4, 0.4, 0.04
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*COORDINATE_SYSTEM_FIXED
"hinge"
1, 0.0, 0.0, 0.0
1.0, 0.0, 0.0, 0.0, 1.0, 0.0
*BC_MOTION
1
P, 2, 7, 7, 0, 0, 0.0, 0.0
*RIGID_BODY_JOINT
"hinge"
1
P, 1, P, 2, XYZ, ZX, 1, 0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 0.0, 0.0, 0, 0, 0
*CURVE
4
0, 9.81
10, 9.81
*LOAD_GRAVITY
3, 4, 0, 0, 1.0
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0886, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*END

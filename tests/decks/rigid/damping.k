# Two rigid steel blocks of 0.2 m (62.4 kg each) 0.2 m apart move along x at
# +1 and -1 m/s; a rigid body damper of 312 Ns/m between them brings their
# relative velocity down as exp(-10 t).
*UNIT_SYSTEM
SI
*TIME
0.2, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 0.005
*COMPONENT_BOX
"a"
1, 1, 2, 2, 2
-0.3, -0.1, -0.1, -0.1, 0.1, 0.1
*COMPONENT_BOX
"b"
2, 2, 2, 2, 2
0.1, -0.1, -0.1, 0.3, 0.1, 0.1
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
"a"
1, 1
*PART
"b"
2, 1
*INITIAL_VELOCITY
P, 1, 1.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, -1.0, 0.0, 0.0
*RIGID_BODY_DAMPING
1, 2, 312.0, 0.0, 0.0
*RIGID_BODY_UPDATE
1
*END

# The block of the cylinder drop beside the end plane of a wide cylinder along x
# (its nodes within the radius, beyond the end): no node is pushed.
*UNIT_SYSTEM
SI
*TIME
6.0e-4
*OUTPUT
1.0e-4, 1.0e-5, 0, 0
*COMPONENT_BOX
"block"
1, 1, 4, 4, 2
-0.02, -0.02, 0.0, 0.02, 0.02, 0.01
*COMPONENT_CYLINDER
"wide"
2, 2, 0, 0, 0, 0
0.03, 0.0, -0.011, 0.06, 0.0, -0.011, 0.05, 0.0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
2, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -5.0
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
*END

# The cylinder drop without a contact definition: the cylinder pushes nothing.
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
"roller"
2, 2, 0, 0, 0, 0
-0.03, 0.0, -0.011, 0.03, 0.0, -0.011, 0.01, 0.0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
2, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -5.0
*END

# An element-free cylinder of a deformable part given an initial velocity:
# only the rigid body of its part moves a component.
*UNIT_SYSTEM
SI
*TIME
1.0e-6
*COMPONENT_BOX
"plate"
1, 1, 4, 2, 1
0.0, 0.0, 0.0, 0.2, 0.1, 0.02
*COMPONENT_CYLINDER
"roller"
2, 2, 0, 0, 0, 0
0.0, 0.05, 0.05, 0.2, 0.05, 0.05, 0.02, 0.0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
2, 1
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, -1.0
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
*END

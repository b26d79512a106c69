# The whole model of the quarter ball and plate in the keyword manual's *BC_SYMMETRY example.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*COORDINATE_SYSTEM_FIXED
"ball axes: local y along z, local z along -y"
1, 0.0, 0.0, 0.0102
1.0, 0.0, 0.0, 0.0, 0.0, 1.0
*COMPONENT_SPHERE
"whole ball"
1, 1, 4, 0, 1, 0
0.0, 0.0, 0.0, 0.01, 0.0
*COMPONENT_BOX
"whole plate"
2, 2, 8, 8, 2
-0.03, -0.03, -0.005, 0.03, 0.03, 0.0
*MAT_ELASTIC
1, 7850.0, 210.0e9, 0.3
*PART
1, 1
2, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -10.0
0.0, 0.0, 0.0
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 0, 0, 0.0, 0
*END

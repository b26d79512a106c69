# A wedge of 4 x 4 x 2 hexahedra generated from its eight corners, moving
# at 10 m/s.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
*COMPONENT_BOX_IRREGULAR
"wedge"
1, 1, 4, 4, 2, 0
0.0, 0.0, 0.0, 0.1, 0.0, 0.0
0.12, 0.1, 0.0, 0.0, 0.1, 0.0
0.0, 0.0, 0.05, 0.1, 0.0, 0.03
0.12, 0.1, 0.03, 0.0, 0.1, 0.05
9, 0.05, -0.01, 0.0, 0, 0.0, 0.0, 0.0
*MAT_ELASTIC
1, 7850.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -10.0
0.0, 0.0, 0.0
*END

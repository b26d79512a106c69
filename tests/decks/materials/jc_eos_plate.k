# A steel ball at 500 m/s on a copper plate of the Johnson-Cook type with a
# Gruneisen equation of state (the deck of the equation of state's manual
# entry).
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*COMPONENT_SPHERE
"ball"
1, 1, 4, 0, 0, 0
0.0, 0.0, 0.0051, 0.005, 0.0
*COMPONENT_BOX
"plate"
2, 2, 8, 8, 2, 0
-0.02, -0.02, -0.004, 0.02, 0.02, 0.0
*MAT_ELASTIC
1, 7850.0, 210.0e9, 0.3
*MAT_JC
"copper"
2, 8960.0, 124.0e9, 0.34, 0, 0, 5
90.0e6, 292.0e6, 0.31, 0.025, 1.09, 293.0, 1356.0, 1.0
*EOS_GRUNEISEN
"copper"
5, 1.49, 2.0, 0.0, 0.0, 0.0
*PART
1, 1
2, 2
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -500.0
0.0, 0.0, 0.0
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 0, 0, 0.0, 0
*END

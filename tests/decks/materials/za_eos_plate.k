# A steel ball at 500 m/s on a copper plate of the Zerilli-Armstrong type with
# a Gruneisen equation of state.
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
*MAT_ZA
"OFHC copper"
2, 8960.0, 124.0e9, 0.34, 0, 7, 5
65.0e6, 0.0, 0.0, 0.0, 0.5, 0.0, 890.0e6
0.0028, 0.000115, 0.0, 0.0, 1.0
*PROP_THERMAL
7, 1.7e-5, 383.0, 0.0, 0.9, 293.0
*EOS_GRUNEISEN
"copper"
5, 1.49, 2.0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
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

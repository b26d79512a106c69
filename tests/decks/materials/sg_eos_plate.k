# A steel ball at 500 m/s on a steel plate of the Steinberg-Guinan type with
# its Gruneisen equation of state.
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
*MAT_STEINBERG_GUINAN
"steel"
2, 7850, 77.0e9, 166.0e9, 0, 1, 5, 0
0.34e9, 2.5e9, 43, 0.35, 0, 1.74, -2.26e7, 7.684e-3
300, 2310, 1.5
*PROP_THERMAL
1, 1.2e-5, 477, 0, 0.9, 300, 0
*EOS_GRUNEISEN
"steel"
5, 1.49, 2.17, 0, 0, 0, 0, 0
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

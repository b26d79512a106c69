# A slender steel bar of 500 linear hexahedra whose selective mass scaling
# factor (1e7) makes the added-mass matrix too ill-conditioned for the
# conjugate-gradient solve to settle within its iteration limit (on both
# paths far from it: with 250 elements one path came within a factor of a
# few of its tolerance, and rounding decided the outcome).
*UNIT_SYSTEM
SI
*TIME
1.0e-5, 0.9
*OUTPUT
1.0e-5, 1.0e-9, 0, 0
*COMPONENT_BOX
"bar"
1, 1, 500, 1, 1
0.0, 0.0, 0.0, 5.0, 0.01, 0.01
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*SMS
P, 1, 1.0e7
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
2.5, 0.005, 0.005, 10.0, 0.0, 0.0
*END

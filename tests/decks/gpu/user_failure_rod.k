# A rod of 4 x 4 x 20 mm (2 x 2 x 10 linear hexahedra) of user material 3 of
# the stand-in library (named with --user-mat) strikes the rigid plane z = 0
# at 150 m/s. The library's damage is the accumulated equivalent strain
# increment over the failure strain 0.012 (slot 9); slot 10 holds the failure
# type: with 1 the three layers at the impact face fail and erode one after
# the other, with 0 their points keep only the pressure.
*UNIT_SYSTEM
SI
*TIME
1.5e-5
*OUTPUT
1.0e-6, 1.0e-9, 0, 0
*COMPONENT_BOX
"rod"
1, 1, 2, 2, 10
0.0, 0.0, 0.0, 0.004, 0.004, 0.02
*MAT_USER_3
"user steel"
1, 7800, 0, 0, 0, 0, 0, 0
2.0e11, 0.3, 0.012, 1
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -150.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*BC_SYMMETRY
3, 0, 0, 0, 0.0
*END

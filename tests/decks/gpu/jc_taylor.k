# Taylor impact: a Johnson-Cook steel rod of 6 x 6 x 30 mm (3 x 3 x 15 linear
# hexahedra) hits the rigid plane z = 0 at 250 m/s; points fail at a plastic
# strain of 0.31 (Johnson-Cook damage without triaxiality term) and the
# elements with two failed points erode. (At 0.3 four mirror images of the
# second eroding layer reach it within round-off of the end of a step.)
*UNIT_SYSTEM
SI
*TIME
3.0e-5
*OUTPUT
2.0e-6, 1.0e-9, 0, 0
*COMPONENT_BOX
"rod"
1, 1, 3, 3, 15
0.0, 0.0, 0.0, 0.006, 0.006, 0.03
*MAT_JC
"steel"
1, 7850.0, 205.0e9, 0.29, 5, 0, 0, 0
792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0
*PROP_DAMAGE_JC
5, 1
0.31, 0, 0, 0, 0, 1.0, 293.0, 1793.0
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -250.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*BC_SYMMETRY
3, 0, 0, 0, 0.0
*END

# Two steel plates of 16 x 16 x 2 hexahedra (80 x 80 x 10 mm), the upper one
# moving down at 5 m/s onto the lower one across a gap of 10 um: frictionless
# two-way contact over 2560 contact triangles, enough for the set-up's loops
# over them to be spread over the engine's workers on the GPU path.
*UNIT_SYSTEM
SI
*TIME
4.0e-5
*OUTPUT
1.0, 1.0e-6, 0, 0
*COMPONENT_BOX
1, 1, 16, 16, 2
0.0, 0.0, 0.0, 0.08, 0.08, 0.01
*COMPONENT_BOX
2, 2, 16, 16, 2
0.0, 0.0, 0.01001, 0.08, 0.08, 0.02001
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*PART
2, 1
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, -5.0
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 0, 0, 0.0, 0
*END

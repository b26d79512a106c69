# Free steel block of 16 x 16 x 10 linear hexahedra (2,560 elements, enough
# integration points for a launch to spread over the worker threads), spinning
# about z and stretching along x about its centre.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*OUTPUT
5.0e-6, 1.0e-9, 0, 0
*COMPONENT_BOX
"block"
1, 1, 16, 16, 10
0.0, 0.0, 0.0, 0.16, 0.16, 0.1
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100
0.08, 0.08, 0.05, 100, 0.0, 0.0
*END

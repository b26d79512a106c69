# Free steel block of 16x16x16 linear hexahedra, 10 mm each, flying, spinning
# about z and stretched along x about its centre: 4096 elements, 4913 nodes
# and 13056 faces, enough for the GPU path's host loops to run in pieces.
*UNIT_SYSTEM
SI
*TIME
3.0e-5
*OUTPUT
1.0e-5
*COMPONENT_BOX
1, 1, 16, 16, 16
0, 0, 0, 0.16, 0.16, 0.16
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100
0.08, 0.08, 0.08, 100.0, 0.0, 0.0
*END

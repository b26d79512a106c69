# Free steel block of 8 x 4 x 4 linear hexahedra, 10 mm each, with selective
# mass scaling aiming at a step of 4 us; its corner node 1 is thrown into the
# block at 300 m/s, and elements whose (scaled) step falls below 3.6 us erode.
# Node 1 belongs to the corner element alone.
*UNIT_SYSTEM
SI
*TIME
1.0e-4, 0.9
*OUTPUT
5.0e-6, 1.0e-9, 0, 0
*COMPONENT_BOX
"block"
1, 1, 8, 4, 4
0.0, 0.0, 0.0, 0.08, 0.04, 0.04
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1, 0, 0.0, 0.0, 3.6e-6
*SMS
"block"
P, 1, 10.0, 0.0, 4.0e-6
*INITIAL_VELOCITY
N, 1, 300.0, 300.0, 300.0
*OUTPUT_NODE
N, 1
*END

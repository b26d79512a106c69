# Free steel block of 8 x 4 x 4 linear hexahedra under the variants of mass
# scaling: clusters with their inertia kept from the first step, a linear
# fit with a relaxation of the velocities, and rolling scaling of the mass a
# step target of 3.2 us adds; a translation, a spin about z and an axial
# stretching rate; dumped at half the end time.
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.9, 3.2e-6
*OUTPUT
2.0e-6, 1.0e-7, 1.0e-5, 0
*COMPONENT_BOX
"block"
1, 1, 8, 4, 4
0.0, 0.0, 0.0, 0.08, 0.04, 0.04
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*SMS_CLUSTER
P, 1, 3.0, 0.015, 1, 0.0
*SMS_LINEAR
7
P, 1, 2.0, 4.0, 0.04, 0.02, 0.02
1, 2, 0
0, 1, 0
0, 0, 1
*SMS_ROLLING
3
P, 1, 0.5
*INITIAL_VELOCITY
P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100
0.04, 0.02, 0.02, 100, 0.0, 0.0
*END

# Two stacked 1 cm steel cubes (linear hexahedra), the bottom face driven
# upwards at 50 m/s from the start. Time-step scale factor 1.2: the step,
# 1.2 x 1.250e-6 s (the breathing of an element with its lumped mass,
# 2 edge / sqrt(12 K / rho)), is above the critical step of this
# one-element-wide column with lumped masses, 1.369e-6 s (its fastest mode
# breathes the cross-section, most at the free top face); the run is
# unstable. It is stable up to a scale factor of 1.09.
*UNIT_SYSTEM
SI
*TIME
1.0e-4, 1.2
*OUTPUT
1.0e-4, 1.0e-6, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.01, 0.0, 0.0
3, 0.01, 0.01, 0.0
4, 0.0, 0.01, 0.0
5, 0.0, 0.0, 0.01
6, 0.01, 0.0, 0.01
7, 0.01, 0.01, 0.01
8, 0.0, 0.01, 0.01
9, 0.0, 0.0, 0.02
10, 0.01, 0.0, 0.02
11, 0.01, 0.01, 0.02
12, 0.0, 0.01, 0.02
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 1, 5, 6, 7, 8, 9, 10, 11, 12
*MAT_ELASTIC
1, 7850.0, 200.0e9, 0.3
*PART
1, 1
*SET_NODE
10
1, 2, 3, 4
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
"push"
1
NS, 10, 0, 0, 0, 0, 0.0, 0.0
1, 3, 7, 50.0, 0
*END

# A column of smoothed-particle water (0.1 x 0.01 x 0.1 m) collapsing under
# gravity in a closed tank 0.6 m long.
*UNIT_SYSTEM
SI
*TIME
0.03
*OUTPUT
3.0e-3, 3.0e-3, 0.015, 0
*MAT_FLUID
"water"
2, 1000.0, 2.0e5
*BC_SYMMETRY
7, 0, 0, 0, 0.0
*LOAD_GRAVITY
3, 4, 0, 0, 9.81
*CURVE
4
0.0, 1.0
100.0, 1.0
*PARTICLE_DOMAIN
0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.6, 0.01, 0.3
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 0.1, 0.01, 0.1
*PARTICLE_SPH
"water"
3, 800
2, 5, 2, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*END

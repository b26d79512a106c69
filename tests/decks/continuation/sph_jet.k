# A copper jet of smoothed particles (4 mm radius, 40 mm long on the z axis)
# stretching at 2000 + 5e4 (z - 0.02) m/s, followed by the jet command.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
*OUTPUT
2.5e-6, 2.5e-6, 5.0e-6, 0
*MAT_JC
"copper"
2, 8960.0, 1.24e11, 0.34, 0, 0, 0, 0
9.0e7, 2.92e8, 0.31, 0.025, 1.09, 293.0, 1356.0, 1.0
*PARTICLE_DOMAIN
0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0
-0.03, -0.03, -0.03, 0.03, 0.03, 0.1
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_PIPE
5
0.0, 0.0, 0.0, 0.0, 0.0, 0.04, 0.0, 0.004
0.0, 0.004, 0.0, 0.0, 0.0, 0.0
*PARTICLE_SPH
"jet"
3, 800
2, 5, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*INITIAL_VELOCITY
DP, 3, 0.0, 0.0, 2000.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.02, 0.0, 0.0, 5.0e4
*PARTICLE_SPH_JET
3, 1
0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0
1500.0, 0.0, 0.0, 0.0, 0.0, 0.0
*END

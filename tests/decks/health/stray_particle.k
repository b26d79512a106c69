# Nine listed smoothed particles under a pressure load: a cube of eight and
# one left 9e14 m away along x (a typo in its line). The particles' bucket
# grids asked for some 1e11 cells along x and took them off one at a time
# (the set-up never ended); the run ends normally.
*UNIT_SYSTEM
SI
*TIME
2.0e-6
*MAT_JC
"steel"
2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0
7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0
*PARTICLE_DOMAIN
0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0
-1.0, -1.0, -1.0, 1.0e15, 1.0, 1.0
0, 0, 0, 0, 0, 0
0.0, 0, 0
*PARTICLE_SPH
"listed"
3, 0
2, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*PARTICLE_SPH_LIST
3, 0.0, 0.0, 0.0, 0.01, 0.05, 0
3, 0.1, 0.0, 0.0, 0.01, 0.05, 0
3, 0.0, 0.1, 0.0, 0.01, 0.05, 0
3, 0.1, 0.1, 0.0, 0.01, 0.05, 0
3, 0.0, 0.0, 0.1, 0.01, 0.05, 0
3, 0.1, 0.0, 0.1, 0.01, 0.05, 0
3, 0.0, 0.1, 0.1, 0.01, 0.05, 0
3, 0.1, 0.1, 0.1, 0.01, 0.05, 0
3, 9.0e14, 0.05, 0.05, 0.01, 0.05, 0
*CURVE
7
0.0, 0.0
2.0e-5, 1.0e8
*LOAD_PRESSURE
SPH, 3, 7
*END

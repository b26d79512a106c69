# A steel cube cleaned up at 5e-6 s into smoothed particles of its reserve;
# the particles carry the model on to the end time past the clean-up.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*OUTPUT
1.0e-5, 1.0e-6, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_JC
"steel"
1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0
7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0
*PART
"block"
1, 1
*PARTICLE_DOMAIN
0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0
-1.0, -1.0, -1.0, 3.0, 2.0, 2.0
0, 0, 0, 0, 0, 0
0.0, 0, 0
*E2S_CONTROL
1, 0.15, 2.5, 0.02
*GEOMETRY_PART
"block"
9
1
*PARTICLE_SPH
"steel"
3, 1200
1, 9, 0, 0, 0, 2, 0, 0
0.1, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*FUNCTION
31, 0, 0, 0, 0, 0
t - 5.0e-6
*FUNCTION
32, 0, 0, 0, 0, 0
1.0
*CLEANUP_ELEMENT
"block"
4, 0
P, 1, 31, 32, 0
*END

# Air particles in a closed unit box (2000 particles).
*UNIT_SYSTEM
SI
*TIME
4.0e-4
*OUTPUT
4.0e-5, 4.0e-5, 2.0e-4, 0
*PARTICLE_DOMAIN
0, 0, 2000, 0.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 1.0, 1.0, 1.0
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
5
-1.0, -1.0, -1.0, 2.0, 2.0, 2.0
*PARTICLE_AIR
"air"
1, 0
AIR, 5, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*END

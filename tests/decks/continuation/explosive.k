# A TNT charge filling a closed box of 0.2 x 0.1 x 0.1 m (3000 particles)
# lit at the corner x = 0.2, y = z = 0.
*UNIT_SYSTEM
SI
*TIME
4.0e-5
*OUTPUT
4.0e-5, 4.0e-6, 2.0e-5, 0
*PARTICLE_DOMAIN
0, 0, 3000, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.2, 0.1, 0.1
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
6
0, 0, 0, 0.2, 0.1, 0.1
*PARTICLE_HE
"charge"
2, 0
TNT, 6, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*PARTICLE_DETONATION
"corner"
7
0.2, 0.0, 0.0, 0.0, 0.0, 0, 0, 2
*END

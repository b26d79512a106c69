# 300 grains of soil in a box of a particle domain, moving at 3 m/s along
# y; those in the geometry x <= 0.5 are driven at 2 m/s along x from
# t = 3e-4 s on (the step held at 10 us).
*UNIT_SYSTEM
SI
*TIME
1.0e-3, 0.0, 0.0, 1.0e-5
*OUTPUT
1.0e-4, 5.0e-5, 5.0e-4, 0
*PARTICLE_DOMAIN
0, 0, 300, 0.0, 1.0e9, 0.0, 0.0, 0.0
-2, -2, -2, 3, 3, 3
0, 0, 0, 0, 0, 0
0.0, 0, 0
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 1.0, 1.0, 1.0
*PARTICLE_SOIL
"grains"
1, 300
USER, 5, 0, 0, 0, 0, 0, 0
2000.0, 1.0e6, 0.5, 0.0, 0.01, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*INITIAL_VELOCITY
G, 5, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*CURVE
78
0.0, 2.0
1.0, 2.0
*GEOMETRY_BOX
9
0.0, 0.0, 0.0, 0.5, 1.0, 1.0
*BC_MOTION
1
G, 9, 2, 0, 0, 0, 3.0e-4, 0.0
1, 1, 78, 0.5, 0
*END

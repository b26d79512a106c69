# Spheres packed in a box of 0.04 m, falling at 10 m/s.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 0.04, 0.04, 0.04
*COMPONENT_SPHERE_PREPACKED
"pebbles"
5, 1, 2, 0, 0, 0
5, 0.004, 0.0
*MAT_ELASTIC
1, 2600.0, 50.0e9, 0.25
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -10.0
0.0, 0.0, 0.0
*END

# A rigid steel cube of 40 mm (2 x 2 x 2 hexahedra) falls from rest under
# gravity 1000 m/s^2 through a gap of 10 mm onto a steel plate of
# 160 x 160 x 10 mm (8 x 8 x 2 hexahedra) clamped along its edges x = -0.08
# and x = 0.08; frictionless two-way contact without contact damping.
*UNIT_SYSTEM
SI
*TIME
6.0e-3
*OUTPUT
1.0e-3, 1.0e-5, 0, 0
*COMPONENT_BOX
"plate"
1, 1, 8, 8, 2
-0.08, -0.08, -0.01, 0.08, 0.08, 0.0
*COMPONENT_BOX
"impactor"
2, 2, 2, 2, 2
-0.02, -0.02, 0.01, 0.02, 0.02, 0.05
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*MAT_RIGID
2, 7800.0, 210.0e9, 0.3
*PART
"plate"
1, 1
*PART
"impactor"
2, 2
*GEOMETRY_BOX
1
-0.081, -0.081, -0.011, -0.079, 0.081, 0.001
*GEOMETRY_BOX
2
0.079, -0.081, -0.011, 0.081, 0.081, 0.001
*BC_MOTION
1
G, 1, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
G, 2, 7, 0, 0, 0, 0.0, 0.0
*CURVE
4
0, 1000.0
10, 1000.0
*LOAD_GRAVITY
3, 4, 0, 0, 1.0
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
0, 1.0e-6
*END

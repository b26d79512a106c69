# A rigid steel cube of 40 mm (2 x 2 x 2 hexahedra) moving at 5 m/s hits a
# free steel plate of 160 x 160 x 10 mm (8 x 8 x 2 hexahedra) at rest, 1 mm
# below it, spinning at 20 and 30 rad/s about x and z; a store dump at
# 0.75 ms; no gravity, frictionless two-way contact.
*UNIT_SYSTEM
SI
*TIME
1.5e-3
*OUTPUT
2.0e-4, 1.0e-5, 7.5e-4, 0
*COMPONENT_BOX
"plate"
1, 1, 8, 8, 2
-0.08, -0.08, -0.01, 0.08, 0.08, 0.0
*COMPONENT_BOX
"impactor"
2, 2, 2, 2, 2
-0.02, -0.02, 0.001, 0.02, 0.02, 0.041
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
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, -5.0, 20.0, 0.0, 30.0
0.0, 0.0, 0.021
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
*END

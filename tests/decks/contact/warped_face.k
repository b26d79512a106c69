# A steel block whose top face is warped: three corners at z = 0, the
# fourth raised by 2 mm over the 10 mm face (a bilinear, curved surface).
# A 1 mm cube, its bottom face on the tangent plane at (2.5, 7.5) mm, comes
# down along the surface normal at 0.2 m/s and bounces. Frictionless
# contact: the force leans like the curved surface's normal there, with
# horizontal over vertical components of 0.15 each (the flat sub-triangle
# under it would give 0.2).
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.6
*OUTPUT
1.0e-5, 1.0e-8, 0, 0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*PART
2, 1
*NODE
1, 0, 0, -0.005
2, 0.01, 0, -0.005
3, 0.01, 0.01, -0.005
4, 0, 0.01, -0.005
5, 0, 0, 0
6, 0.01, 0, 0
7, 0.01, 0.01, 0
8, 0, 0.01, 0.002
9, 0.00199494194008, 0.00700511859598, 0.00112857100322
10, 0.00298387829295, 0.00700511859598, 0.000980230550285
11, 0.00300564499911, 0.00799429446483, 0.00112534192469
12, 0.00201670864624, 0.00799429446483, 0.00127368237762
13, 0.00214167673649, 0.00685838379957, 0.0021068029793
14, 0.00313061308936, 0.00685838379957, 0.00195846252637
15, 0.00315237979552, 0.00784755966842, 0.00210357390078
16, 0.00216344344265, 0.00784755966842, 0.00225191435371
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 9, 10, 11, 12, 13, 14, 15, 16
*SET_NODE
1
1, 2, 3, 4
*BC_MOTION
1
NS, 1, 7, 0, 0, 0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, -0.0293469592827, 0.0293469592827, -0.195646395218
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
*END

# A square steel tube of quadrilateral shells (50 x 50 mm at the
# mid-surface, 1.5 mm wall, 100 mm long, 5 mm shells, the box generator's
# shell form) on a held base, struck on its top by a 100 kg rigid plate at
# 10 m/s, in contact with the plate and with itself. The plate meets the
# tube's free top edge only: the first 0.3 ms, before its walls fold onto
# each other.
*UNIT_SYSTEM
SI
*TIME
3.0e-4
*OUTPUT
1.0, 2.0e-5
*COMPONENT_BOX
"tube"
1, 1, 10, 10, 20, 0, 4
-0.025, -0.025, 0.0, 0.025, 0.025, 0.1
*COMPONENT_BOX
"striker"
2, 2, 4, 4, 1, 0
-0.04, -0.04, 0.101, 0.04, 0.04, 0.111
*MAT_METAL
1, 7850.0, 210.0e9, 0.3
7, 0, 0, 0, 0, 0, 0, 0
*CURVE
7
0.0, 270.0e6
0.2, 320.0e6
10.0, 320.0e6
*MAT_RIGID
2, 7850.0
*PART
"tube"
1, 1, 0, 0.0015
*PART
"striker"
2, 2
*RIGID_BODY_INERTIA
2, 100.0, 0.0, 0.0, 0.106, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, -10.0
0.0, 0.0, 0.0
*GEOMETRY_BOX
5
-1.0, -1.0, -0.0001, 1.0, 1.0, 0.0001
*BC_MOTION
"base"
1
G, 5, 7, 0, 0, 0, 0.0, 0.0
*CONTACT
"striker on tube"
1, 0, 0
P, 2, P, 1, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 0, 0, 0.0, 0
*CONTACT
"tube on itself"
2, 0, 0
P, 1, P, 1, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 0, 0, 0.0, 0
*END

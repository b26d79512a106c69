# A steel block of 4 x 4 x 4 hexahedra (40 mm), turned 10 degrees about x and
# 20 degrees about y, falls at 10 m/s corner first onto a rubber plate
# (E 10 MPa) of 24 x 24 x 2 hexahedra of 2.5 mm, one-way contact with a
# given penalty stiffness of 6e12 Pa/m. The block's corner digs a dent whose
# wall faces the block's side: the side's corner points sink into the fold
# between the dent's wall and its floor.
*UNIT_SYSTEM
SI
*TIME
0.0004
*OUTPUT
1.0, 5e-07, 0, 0
*COMPONENT_BOX
"block"
1, 1, 4, 4, 4, 0
-0.02, -0.02, 1.0e-5, 0.02, 0.02, 0.04001
*COMPONENT_BOX
"plate"
2, 2, 24, 24, 2, 0
-0.03, -0.03, -0.005, 0.03, 0.03, 0.0
*MAT_ELASTIC
1, 7850.0, 210000000000.0, 0.3
*MAT_ELASTIC
2, 1000.0, 10000000.0, 0.45
*PART
"block"
1, 1
*PART
"plate"
2, 2
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -10
0.0, 0.0, 0.0
*FUNCTION
91, 0, 0, 0, 0, 0
-0.06030737921409157 * x + 0.0593911746138847 * y + 0.33682408883346515 * (z - 0.02001)
*FUNCTION
92, 0, 0, 0, 0, 0
0 * x + -0.01519224698779198 * y + -0.17364817766693033 * (z - 0.02001)
*FUNCTION
93, 0, 0, 0, 0, 0
-0.3420201433256687 * x + 0.16317591116653482 * y + -0.07458342160167664 * (z - 0.02001) + 0.00861225265781054
*TRANSFORM_MESH_CARTESIAN
1, P, 1, 0, 91, 92, 93
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 6000000000000.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 1, 0, 0.0, 0
*END

# Two steel blocks of 20 x 20 x 10 mm stacked along z and tied along
# z = 10 mm (2 x 2 x 1 hexahedra below, 3 x 3 x 1 above, not matching), both
# petrified until 1.0e-4 s. The lower block starts at 1 m/s along x, the
# upper one at rest: petrified as one group, the tied pair moves at once with
# their common velocity m1 v / (m1 + m2) = 0.5 m/s.
*UNIT_SYSTEM
SI
*TIME
1.0e-4, 0.6
*OUTPUT
1.0e-5, 2.0e-6, 0, 0
*COMPONENT_BOX
"lower"
1, 1, 2, 2, 1
-0.01, -0.01, 0.0, 0.01, 0.01, 0.01
*COMPONENT_BOX
"upper"
2, 2, 3, 3, 1
-0.01, -0.01, 0.01, 0.01, 0.01, 0.02
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"lower"
1, 1
*PART
"upper"
2, 1
*MERGE
P, 2, P, 1
*SET_PART
5
1, 2
*INITIAL_VELOCITY
P, 1, 1.0, 0.0, 0.0
*PETRIFY
"pair"
8
PS, 5, 0.0, 1.0e-4, 0
*END

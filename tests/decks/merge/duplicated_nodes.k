# Two steel blocks of 20 x 20 x 10 mm stacked along z, meshed apart with
# matching 2 x 2 x 1 hexahedra: the upper block's nine bottom nodes coincide
# with the lower block's top nodes and are merged into them (early merge).
# The whole spins at 200 rad/s about the z axis through the centre.
*UNIT_SYSTEM
SI
*TIME
2.0e-4, 0.6
*OUTPUT
1.0e-5, 2.0e-6, 0, 0
*COMPONENT_BOX
"lower"
1, 1, 2, 2, 1
-0.01, -0.01, 0.0, 0.01, 0.01, 0.01
*COMPONENT_BOX
"upper"
2, 2, 2, 2, 1
-0.01, -0.01, 0.01, 0.01, 0.01, 0.02
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*PART
2, 1
*MERGE_DUPLICATED_NODES
P, 2, P, 1, 1.0e-6, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 200.0
0.0, 0.0, 0.01
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, 0.0, 0.0, 0.0, 200.0
0.0, 0.0, 0.01
*END

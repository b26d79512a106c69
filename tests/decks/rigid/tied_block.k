# A rigid steel block of 20 x 20 x 10 mm (2 x 2 x 1 hexahedra, 31.2 g) with
# an elastic steel block of the same size (3 x 3 x 1 hexahedra, 31.2 g) tied
# on top of it along z = 10 mm, not matching at the interface. A force of
# 10 N along x on the rigid part pushes both: the tied interface nodes move
# with the body and carry their share of the momentum F t.
*UNIT_SYSTEM
SI
*TIME
2.0e-4, 0.6
*OUTPUT
2.0e-5, 2.0e-6, 0, 0
*COMPONENT_BOX
"lower"
1, 1, 2, 2, 1
-0.01, -0.01, 0.0, 0.01, 0.01, 0.01
*COMPONENT_BOX
"upper"
2, 2, 3, 3, 1
-0.01, -0.01, 0.01, 0.01, 0.01, 0.02
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*MAT_ELASTIC
2, 7800.0, 210.0e9, 0.3
*PART
"lower"
1, 1
*PART
"upper"
2, 2
*MERGE
P, 2, P, 1
*CURVE
4
0, 10.0
1, 10.0
*LOAD_FORCE
"push"
1
P, 1, 1, 4, 1.0, 0, 0.0, 0.0
*END

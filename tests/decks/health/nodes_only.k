# Nodes with an initial velocity, a part and a material, but no element.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
*PART
"none"
1, 1
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*END

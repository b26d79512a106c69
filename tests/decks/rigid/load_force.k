# A rigid steel cube of 0.2 m (62.4 kg, 2 x 2 x 2 hexahedra) under a force
# of 624 N along x and a moment of 5 Nm about z, both on its part.
*UNIT_SYSTEM
SI
*TIME
0.1, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 0.005
*COMPONENT_BOX
"cube"
1, 1, 2, 2, 2
-0.1, -0.1, -0.1, 0.1, 0.1, 0.1
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*CURVE
4
0, 624.0
10, 624.0
*CURVE
5
0, 5.0
10, 5.0
*LOAD_FORCE
"push"
1
P, 1, 1, 4, 1.0, 0, 0.0, 0.0
*LOAD_FORCE
"turn"
2
P, 1, 6, 5, 1.0, 0, 0.0, 0.0
*END

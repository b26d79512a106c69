# Free steel block of 8 x 4 x 4 linear hexahedra, 10 mm each, for the
# variants of mass scaling: a translation, a spin about z and an axial
# stretching rate about its centre. The tests add the mass scaling command.
*UNIT_SYSTEM
SI
*TIME
2.0e-4, 0.9
*OUTPUT
2.0e-4, 1.0e-9, 0, 0
*COMPONENT_BOX
"block"
1, 1, 8, 4, 4
0.0, 0.0, 0.0, 0.08, 0.04, 0.04
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100
0.04, 0.02, 0.02, 100, 0.0, 0.0
*END

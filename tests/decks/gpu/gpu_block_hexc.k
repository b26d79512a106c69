# Free steel block of 3 x 3 x 2 cubic hexahedra spinning about z and
# stretching along x about its centre.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*OUTPUT
5.0e-6, 1.0e-9, 0, 0
*CHANGE_P-ORDER
P, 1, 3
*COMPONENT_BOX
"block"
1, 1, 3, 3, 2
0.0, 0.0, 0.0, 0.06, 0.06, 0.04
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 100
0.03, 0.03, 0.02, 100, 0.0, 0.0
*END

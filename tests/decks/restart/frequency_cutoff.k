# Free steel block of 4 x 2 x 2 quadratic hexahedra with a frequency cut-off
# at twice the elements' step and an element smoothing load, both acting in
# a window that opens before the dump at half the end time and closes after
# it; a translation, a spin about z and an axial stretching rate.
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.9
*OUTPUT
2.0e-6, 1.0e-7, 1.0e-5, 0
*COMPONENT_BOX
"block"
1, 1, 4, 2, 2
0.0, 0.0, 0.0, 0.08, 0.04, 0.04
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*CHANGE_P-ORDER
P, 1, 2
*FREQUENCY_CUTOFF
"block"
4
P, 1, 3.0e-6, 0.0, 4.0e-6, 1.6e-5, 0
0.0, 2.0
*LOAD_ELEMENT_SMOOTHING
"smooth"
3
P, 1, 1.0e-5, 0.5, 4.0e-6, 1.6e-5, 0.0
*INITIAL_VELOCITY
P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100
0.04, 0.02, 0.02, 100, 0.0, 0.0
*END

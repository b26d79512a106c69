# Two blocks of 16 x 16 x 8 linear hexahedra (160 x 160 x 80 mm) side by
# side: an elastic one flying and spinning at 100 rad/s about z, and a
# Johnson-Cook copper one stretched at 3000/s into plastic flow. Result
# frames every five steps, a text series row every step and a store dump at
# the end; each block has more elements than one piece of the output's work.
*UNIT_SYSTEM
SI
*TIME
4.0e-5
*OUTPUT
7.2e-6, 0, 0
*COMPONENT_BOX
1, 1, 16, 16, 8
0.0, 0.0, 0.0, 0.16, 0.16, 0.08
*COMPONENT_BOX
2, 2, 16, 16, 8
0.2, 0.0, 0.0, 0.36, 0.16, 0.08
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*MAT_JC
2, 8960, 117e9, 0.355
65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1
*PART
1, 1
*PART
2, 2
*INITIAL_VELOCITY
P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100
0.08, 0.08, 0.04, 100.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
0.28, 0.08, 0.04, 3000.0, 0.0, 0.0
*END

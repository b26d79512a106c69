# One steel element of the Steinberg-Guinan type with its Gruneisen equation
# of state, pushed along x by a face whose speed ramps up to 50 m/s while the
# opposite face is held: the element stays compressed, where both paths use
# the same Gruneisen pressure (in expansion the GPU form drops the energy
# term) and the ramp keeps the pressure change of a step small (the GPU model
# takes the step's new pressure, the CPU model the previous one).
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
3, 0.01, 0.01, 0
4, 0, 0.01, 0
5, 0, 0, 0.01
6, 0.01, 0, 0.01
7, 0.01, 0.01, 0.01
8, 0, 0.01, 0.01
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1
*MAT_STEINBERG_GUINAN
"steel"
1, 7850, 77.0e9, 166.0e9, 0, 1, 1, 0
0.34e9, 2.5e9, 43, 0.35, 0, 1.74, -2.26e7, 7.684e-3
300, 2310, 1.5
*PROP_THERMAL
1, 1.2e-5, 477, 0, 0.9, 300, 0
*EOS_GRUNEISEN
"steel"
1, 1.49, 2.17, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*SET_NODE
20
1, 4, 5, 8
*CURVE
7
0.0, 0.0
1.0e-5, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, -50.0, 0
*BC_MOTION
2
NS, 20, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.0, 0
*OUTPUT
2.0e-6, 1.0e-7, 0, 0
*END

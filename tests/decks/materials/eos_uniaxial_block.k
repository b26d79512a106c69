# One copper element of the Johnson-Cook type with a Gruneisen equation of
# state, squeezed along x at 50 m/s in uniaxial strain (every node held in
# y and z): its pressure follows the closed-form Mie-Gruneisen curve of its
# compression and internal energy. The viscosity length is tiny, so the bulk
# viscosity stays far below the pressure.
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.05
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
*MAT_JC
"copper"
1, 8960, 124e9, 0.34, 0, 0, 1, 0
90e6, 292e6, 0.31, 0.025, 1.09, 293, 1356, 1
*EOS_GRUNEISEN
"copper"
1, 1.49, 2.0, 1.0e-6, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*SET_NODE
20
1, 4, 5, 8
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, -50.0, 0
*BC_MOTION
2
NS, 20, 7, 0, 0, 0, 0.0, 0.0
0, 0, 0, 0, 0
*OUTPUT
2.0e-6, 5.0e-7, 0, 0
*OUTPUT_ELEMENT
E, 1
*END

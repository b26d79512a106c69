# One element of hot steel (1173 K) of the hot forming type squeezed along x:
# flow stress of the Zener-Hollomon parameter, recrystallisation and grain
# sizes, Young's modulus a curve over temperature.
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
*MAT_HOT_FORMING
"hot steel"
1, 7800, fcn(4), 0.3, 0, 1, 0, 0
5.0e6, 1.5e8, 8.0e6, 1.5e8, 5.0, 3.0e5, 0, 0
0, 1.0e3, 10.0, 1.0, 0.0, 2.0e5, 0, 0
3.0, 0.3, 3.0e5, 1.0e-6, 1.0e10, 0, 0, 0
0.5, 0.3, 5.0e-5, 2.0e-5, 1.0e-4, 5.0e-5, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*CURVE
4
293, 2.1e11
1473, 1.2e11
*PROP_THERMAL
1, 1.2e-5, 650, 0, 0.9, 1173, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

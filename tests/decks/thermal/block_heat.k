*UNIT_SYSTEM
SI
*TIME
1.0e-2, 0.8
*OUTPUT
1.0e-3, 5.0e-4, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.1, 0.0, 0.0
3, 0.1, 0.1, 0.0
4, 0.0, 0.1, 0.0
5, 0.0, 0.0, 0.1
6, 0.1, 0.0, 0.1
7, 0.1, 0.1, 0.1
8, 0.0, 0.1, 0.1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 2.0e11, 0.3, 0, 3
*PROP_THERMAL
3, 0.0, 500.0, 0.0, 0.9, 300.0, 0
*PART
"block"
1, 1
*SET_FACE
4
1, 4, 8, 5
*CURVE
7
0.0, 1.0e10
1.0, 1.0e10
*OUTPUT_SENSOR
"near x = 0"
1, 1, 0.02113, 0.02113, 0.02113, 0.0
"near x = 0.1"
2, 1, 0.07887, 0.02113, 0.02113, 0.0
*LOAD_THERMAL_BODY
"ten gigawatt per cubic metre"
6, P, 1, 7, 1.0, 0.0, 0.0, 0
*END

# A rebar of diameter 0.01 and length 1 meshed as two trusses of 0.5 whose
# nodes at the joint (102 and 103) coincide; held at one end and pulled at
# the other at 1 m/s, elastic.
*UNIT_SYSTEM
SI
*TIME
2.0e-2
*OUTPUT
2.5e-4, 2.5e-4, 0, 0
*NODE
101, 0.0, 0.0, 0.0
102, 0.5, 0.0, 0.0
103, 0.5, 0.0, 0.0
104, 1.0, 0.0, 0.0
*ELEMENT_REBAR
1, 2, 101, 102, 0
2, 2, 103, 104, 0
*MAT_REBAR
2, 7850.0, 200.0e9, 0.3, 0, 0, 0
9, 0, 0, 0, 0, 0
*PART
"bar"
2, 2, 0, 0.01
*CURVE
9
0.0, 1.0e12
1.0, 1.0e12
*CURVE
7
0.0, 1.0
1.0, 1.0
*CURVE
8
0.0, 0.0
1.0, 0.0
*SET_NODE
10
101
*SET_NODE
20
104
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 20, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 1.0, 0
1, 2, 8, 1.0, 0
1, 3, 8, 1.0, 0
*END

# One rebar truss of diameter 0.01 and length 1, held at one end and pulled
# at the other at 1 m/s: yield stress 400 MPa without hardening, failure
# work 4e6 J/m3. A dump at 10 ms, with the bar yielding; it fails after the
# dump.
*UNIT_SYSTEM
SI
*TIME
2.0e-2
*OUTPUT
2.5e-4, 2.5e-4, 1.0e-2, 0
*NODE
101, 0.0, 0.0, 0.0
102, 1.0, 0.0, 0.0
*ELEMENT_REBAR
1, 2, 101, 102, 0
*MAT_REBAR
2, 7850.0, 200.0e9, 0.3, 0, 0, 0
9, 0, 0, 4.0e6, 0, 0
*PART
"bar"
2, 2, 0, 0.01
*CURVE
9
0.0, 400.0e6
1.0, 400.0e6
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
102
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

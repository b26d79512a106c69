# Two bending-stiff trusses of length 0.5 and diameter 0.02 in a straight
# line, free in space.
# The end nodes start at +0.01 m/s across the bar and the middle node at
# -0.01 m/s: the hinge at the middle node bends and swings the bar back.
*UNIT_SYSTEM
SI
*TIME
4.4e-2, 0.2
*OUTPUT
2.0e-4, 2.0e-4, 0, 0
*NODE
201, 0.0, 0.0, 0.0
202, 0.5, 0.0, 0.0
203, 1.0, 0.0, 0.0
*ELEMENT_REBAR
1, 2, 201, 202, 0
2, 2, 202, 203, 0
*MAT_REBAR
2, 7850.0, 200.0e9, 0.3, 0, 0, 0
9, 0, 0, 0, 0, 1
*PART
"bar"
2, 2, 0, 0.02
*CURVE
9
0.0, 1.0e12
1.0, 1.0e12
*SET_NODE
10
201, 203
*SET_NODE
20
202
*INITIAL_VELOCITY
NS, 10, 0.0, 0.01, 0.0
*INITIAL_VELOCITY
NS, 20, 0.0, -0.01, 0.0
*OUTPUT_NODE
N, 201
*END

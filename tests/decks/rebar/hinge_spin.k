# The bar of hinge_swing.k bent to a right angle at its middle node and
# spun about the axis through its centre of mass normal to its plane at
# 10 rad/s: the hinge turns with the bar and holds no moment.
*UNIT_SYSTEM
SI
*TIME
0.16
*OUTPUT
1.0e-3, 1.0e-3, 0, 0
*NODE
201, 0.0, 0.0, 0.0
202, 0.5, 0.0, 0.0
203, 0.5, 0.5, 0.0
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
201, 202, 203
*INITIAL_VELOCITY
NS, 10, 0.0, 0.0, 0.0, 0.0, 0.0, 10.0
0.375, 0.125, 0.0, 0.0, 0.0, 0.0
*OUTPUT_NODE
N, 201
*OUTPUT_NODE
N, 202
*OUTPUT_NODE
N, 203
*END

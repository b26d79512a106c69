# A rigid connector over two nodes that carry no mass (no element, spring
# or other mass gives them any): a rigid body of nothing.
*UNIT_SYSTEM
SI
*TIME
1.0e-3
*NODE
1, 0.5, 0.0, 0.0
2, -0.5, 0.0, 0.0
*SET_NODE
10
1, 2
*CONNECTOR_RIGID
"massless"
3, NS, 10
*INITIAL_VELOCITY
NS, 10, 1.0, 0.0, 0.0, 0.0, 0.0, 20.0
0.0, 0.0, 0.0
*END

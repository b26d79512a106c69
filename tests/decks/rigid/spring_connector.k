# Two free 1 kg masses (nodes 3 and 4) on springs of 2 kg and 1000 N/m
# to the ends of a rigid connector of nodes 1 and 2, 1 m apart, which carry
# no mass but the springs' halves. Everything moves at 1 m/s along x and
# spins at 5 rad/s about z: the spinning masses pull the springs out, the
# connector keeps its nodes 1 m apart, and the momentum (4 kg m/s along x),
# the spin momentum about the centre (25 kg m2/s) and the energy hold.
*UNIT_SYSTEM
SI
*TIME
0.2, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 1.0e-3, 0, 0
*NODE
1, 0.5, 0.0, 0.0
2, -0.5, 0.0, 0.0
3, 1.5, 0.0, 0.0
4, -1.5, 0.0, 0.0
*SET_NODE
10
1, 2
*SET_NODE
20
1, 2, 3, 4
*CONNECTOR_SPRING
1, 1, 3, 2.0, 1000.0, 0.0, 0.0, 0, 0.0
*CONNECTOR_SPRING
2, 2, 4, 2.0, 1000.0, 0.0, 0.0, 0, 0.0
*CONNECTOR_RIGID
"pair"
3, NS, 10
*INITIAL_VELOCITY
NS, 20, 1.0, 0.0, 0.0, 0.0, 0.0, 5.0
0.0, 0.0, 0.0
*OUTPUT_NODE
N, 1
*OUTPUT_NODE
N, 2
*OUTPUT_NODE
N, 3
*OUTPUT_NODE
N, 4
*END

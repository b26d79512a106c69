# A mass on a spring and nothing else: node 11 held, node 12 carries half
# of the spring's 2 kg and starts at 1 m/s along the spring (k = 1000 N/m).
# The step is held at 1 ms (the spring alone allows 0.9 sqrt(m / k), 28 ms,
# seven steps a period).
*UNIT_SYSTEM
SI
*TIME
0.6, 0.0, 0.0, 1.0e-3
*OUTPUT
0.1, 1.0e-6, 0, 0
*NODE
11, 10.0, 0.0, 0.0
12, 11.0, 0.0, 0.0
*BC_MOTION
1
N, 11, 7, 0
*INITIAL_VELOCITY
N, 12, 1.0, 0.0, 0.0
0, 0, 0, 0, 0, 0, 0
*CONNECTOR_SPRING
1, 11, 12, 2.0, 1000.0, 0.0, 0.0, 0, 0.0
*END

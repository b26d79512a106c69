# A rigid connector holds all nodes of an elastic steel cube of 0.1 m
# (2 x 2 x 2 hexahedra) that moves at 1 m/s along x and spins at 20 rad/s
# about z: the cube moves as one body and takes no strain.
*UNIT_SYSTEM
SI
*TIME
0.05, 0.0, 0.0, 1.0e-5
*OUTPUT
0.002, 0.001
*COMPONENT_BOX
"cube"
1, 1, 2, 2, 2
-0.05, -0.05, -0.05, 0.05, 0.05, 0.05
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*GEOMETRY_BOX
1
-0.06, -0.06, -0.06, 0.06, 0.06, 0.06
*CONNECTOR_RIGID
"holder"
3, G, 1
*INITIAL_VELOCITY
P, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 20.0
0.0, 0.0, 0.0
*OUTPUT_NODE
N, 1
*OUTPUT_NODE
N, 27
*END

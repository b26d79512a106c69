# Steel bar 200 mm long, 2 mm square, cut at x = 100 mm into two meshes: 50 x 1 x 1
# hexahedra on the left, 75 x 2 x 2 on the right, tied node to face (the finer
# side is the slave). The nodes at x = 0 are driven at 1 m/s along x from the
# start, the far end is free: the same bar as verification/bar_wave.k in one mesh.
*UNIT_SYSTEM
SI
*TIME
6.0e-5, 0.6
*OUTPUT
5.0e-7, 5.0e-7, 0, 0
*COMPONENT_BOX
"coarse"
1, 1, 50, 1, 1
0.0, 0.0, 0.0, 0.1, 0.002, 0.002
*COMPONENT_BOX
"fine"
2, 2, 75, 2, 2
0.1, 0.0, 0.0, 0.2, 0.002, 0.002
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.0
*PART
1, 1
*PART
2, 1
*MERGE
"bar cut"
P, 2, P, 1, 0.0, 0, 0, 0, 0.0, 0
*GEOMETRY_BOX
3
-0.0001, -0.001, -0.001, 0.0001, 0.003, 0.003
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
G, 3, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 1.0, 0
*END

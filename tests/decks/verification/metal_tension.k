# One steel hexahedron of 10 mm (metal model, flow stress 300 + 200 epsp MPa)
# stretched along x at 1e4 1/s from its initial velocities, sides drawn in at
# half that rate.
*UNIT_SYSTEM
MMTONS
*TIME
8e-6
*OUTPUT
1e-06, 1.0e-9, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 10.0, 0.0, 0.0
3, 0.0, 10.0, 0.0
4, 10.0, 10.0, 0.0
5, 0.0, 0.0, 10.0
6, 10.0, 0.0, 10.0
7, 0.0, 10.0, 10.0
8, 10.0, 10.0, 10.0
*ELEMENT_SOLID
1, 1, 1, 2, 4, 3, 5, 6, 8, 7
*PART
1, 1
*MAT_METAL
1, 7.8e-9, 210000, 0.3
3, 0, 0, 0, 0, 0, 0, 0
*CURVE
3
0, 300
1, 500
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
5.0, 5.0, 5.0, 10000.0, -5000.0, -5000.0
*END

# Copy of verification/metal_pull_1.k with a dump at half the end time.
# Steel cube of 4 mm, 1x1x1 hexahedra (metal model, flow stress 300 + 200 epsp MPa), on
# the symmetry planes x = 0, y = 0, z = 0 and pulled at 20 m/s on its face x = 4
# mm; one frame per step.
*UNIT_SYSTEM
MMTONS
*TIME
1e-5
*OUTPUT
2.0e-7, 1.0e-8, 5.0e-6, 0
*NODE
1, 0.0, 0.0, 0.0
2, 4.0, 0.0, 0.0
3, 0.0, 4.0, 0.0
4, 4.0, 4.0, 0.0
5, 0.0, 0.0, 4.0
6, 4.0, 0.0, 4.0
7, 0.0, 4.0, 4.0
8, 4.0, 4.0, 4.0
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
*SET_NODE
10
2, 4, 6, 8
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 20000, 0
*BC_SYMMETRY
7, 0, 0, 0, 0.0
*END

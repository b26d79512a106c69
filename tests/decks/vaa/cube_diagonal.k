# A unit cube (one hexahedron) as the protected volume, seen along its
# diagonal (1, 1, 1): the projected area is the regular hexagon sqrt(3). A
# capacity of 1 keeps the samples 2.5 mm apart along the trajectories. The
# trajectory grid size sets n = floor(sqrt(3) / g) + 1 = 401 trajectories per
# side, each carrying 4 (Rt / n)^2 for a spacing of 2 Rt / (n - 1).
*UNIT_SYSTEM
SI
*TIME
1.0e-6
*OUTPUT
1.0e-6, 1.0e-6, 0, 1
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"cube"
1, 1
*VAA
"cube seen along its diagonal"
1, 0
ALL, 0, P, 1, 0, 1.0, 0.0043247, 0, 0
45.0, 45.0, 1, 35.2643897, 35.2643897, 1, 0
0, 0, 0.0, 0, 0, 0, 0, 0
1
*END

# A free steel cube stretched along x and squeezed along y at its start:
# over its first steps the point is in plane strain with three different
# principal stresses, sxx = (l + 2m) ex + l ey, syy = l ex + (l + 2m) ey,
# szz = l (ex + ey).
*UNIT_SYSTEM
SI
*TIME
2.0e-4
*OUTPUT
1.0e-4, 1.0e-4, 0, 0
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
"block"
1, 1
*INITIAL_VELOCITY
N, 2, 0.2, 0.0, 0.0
*INITIAL_VELOCITY
N, 3, 0.2, -0.1, 0.0
*INITIAL_VELOCITY
N, 4, 0.0, -0.1, 0.0
*INITIAL_VELOCITY
N, 6, 0.2, 0.0, 0.0
*INITIAL_VELOCITY
N, 7, 0.2, -0.1, 0.0
*INITIAL_VELOCITY
N, 8, 0.0, -0.1, 0.0
*END

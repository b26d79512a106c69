# The older command's zone-sampling march: one 16 mm steel plate (one
# hexahedron, 10 x 10 mm) over a protected block, seen from +z, with a
# sampling radius of 3 mm (column 3 of the table) and a coverage weight of
# 0.5 (column 4). The critical RHA thickness is 20 mm and the plate steel
# has RHA factor 1: D = 20/16 = 1.25 where the whole sampling disc lies in
# the plate; near the rim the covered share counts less.
*UNIT_SYSTEM
SI
*TIME
1.0e-7
*OUTPUT
1.0e-7, 1.0e-7, 0, 1
*NODE
1, 0.0, 0.0, 0.03
2, 0.01, 0.0, 0.03
3, 0.01, 0.01, 0.03
4, 0.0, 0.01, 0.03
5, 0.0, 0.0, 0.046
6, 0.01, 0.0, 0.046
7, 0.01, 0.01, 0.046
8, 0.0, 0.01, 0.046
11, 0.0, 0.0, 0.0
12, 0.01, 0.0, 0.0
13, 0.01, 0.01, 0.0
14, 0.0, 0.01, 0.0
15, 0.0, 0.0, 0.02
16, 0.01, 0.0, 0.02
17, 0.01, 0.01, 0.02
18, 0.0, 0.01, 0.02
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 3, 11, 12, 13, 14, 15, 16, 17, 18
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*MAT_ELASTIC
2, 2700.0, 70.0e9, 0.3
*PART
"plate"
1, 1
*PART
"protected block"
3, 2
*TABLE
"RHA factors and sampling radii"
7, 4, 0
1, 1.0, 0.003, 0.5
*VULNERABLE_AREA_ASSESSMENT
"one plate, sampled zones"
1, 0
P, 1, P, 3, 7, 0.020, 0, 0, 0
0.0, 0.0, 1, 90.0, 90.0, 1, 0
0, 0.0, 0.001, 0, 0, 0, 0, 0
0
*END

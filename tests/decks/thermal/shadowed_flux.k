# Shadowed surface heat: a plate of 2 x 1 hexahedra (20 x 10 x 5 mm) and a
# 10 x 10 x 5 mm block flying 5 mm above its left half along x at 2 m/s; a
# heat flux of 1e5 W/m^2 on the three upward faces (plate left, plate right,
# block top), seen from a point 10 m above the plate's right face. The block
# shadows the plate's left face at the start, passes over the right one and
# has left the plate by 10 ms.
*UNIT_SYSTEM
SI
*TIME
0.02, 0.7
*OUTPUT
1.0, 1.0e-3, 0, 0
*MAT_ELASTIC
1, 1000.0, 1.0e6, 0.3, 0, 3
*PROP_THERMAL
3, 0.0, 1.0, 0.0, 0.9, 300.0, 0
*PART
"plate"
1, 1
*PART
"block"
2, 1
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
3, 0.02, 0, 0
4, 0, 0.01, 0
5, 0.01, 0.01, 0
6, 0.02, 0.01, 0
7, 0, 0, 0.005
8, 0.01, 0, 0.005
9, 0.02, 0, 0.005
10, 0, 0.01, 0.005
11, 0.01, 0.01, 0.005
12, 0.02, 0.01, 0.005
13, 0, 0, 0.01
14, 0.01, 0, 0.01
15, 0, 0.01, 0.01
16, 0.01, 0.01, 0.01
17, 0, 0, 0.015
18, 0.01, 0, 0.015
19, 0, 0.01, 0.015
20, 0.01, 0.01, 0.015
*ELEMENT_SOLID
1, 1, 1, 2, 5, 4, 7, 8, 11, 10
2, 1, 2, 3, 6, 5, 8, 9, 12, 11
3, 2, 13, 14, 16, 15, 17, 18, 20, 19
*SET_FACE
4
7, 8, 11, 10
8, 9, 12, 11
17, 18, 20, 19
*COORDINATE_SYSTEM_FIXED
5, 0.015, 0.005, 10.0
1.0, 0.0, 0.0, 0.0, 1.0, 0.0
*CURVE
7
0.0, 1.0e5
1.0, 1.0e5
*INITIAL_VELOCITY
P, 2, 2.0, 0.0, 0.0
*LOAD_THERMAL_SURFACE
"sun"
1, FS, 4, 7, 1.0, 0.0, 0.0, 0
5, 1
*END

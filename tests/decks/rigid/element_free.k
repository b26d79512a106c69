# Two rigid bodies that carry element-free components: part 1 a steel
# cylinder (radius 0.05 m, 1 m along x) and part 2 a steel cone frustum
# (radius 0.1 m at its first end, 0.05 m at its second, 1 m along x), each
# with a small steel cube (0.02 m) of elements at the origin of its axis.
# Each body is pushed along y by 100 N and turned about z by 10 N m.
*UNIT_SYSTEM
SI
*TIME
0.05, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 0.005
*COMPONENT_BOX
"cube 1"
1, 1, 1, 1, 1
-0.01, -0.01, -0.01, 0.01, 0.01, 0.01
*COMPONENT_BOX
"cube 2"
2, 2, 1, 1, 1
-0.01, 0.49, -0.01, 0.01, 0.51, 0.01
*COMPONENT_CYLINDER
"cylinder"
3, 1, 0, 0, 0, 0
-0.5, 0.0, 0.0, 0.5, 0.0, 0.0, 0.05, 0.0
*COMPONENT_CYLINDER
"cone"
4, 2, 0, 0, 0, 0
-0.5, 0.5, 0.0, 0.5, 0.5, 0.0, 0.1, 0.05
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*PART
"cylinder body"
1, 1
*PART
"cone body"
2, 1
*CURVE
4
0, 100.0
10, 100.0
*CURVE
5
0, 10.0
10, 10.0
*LOAD_FORCE
"push 1"
1
P, 1, 2, 4, 1.0, 0, 0.0, 0.0
*LOAD_FORCE
"turn 1"
2
P, 1, 6, 5, 1.0, 0, 0.0, 0.0
*LOAD_FORCE
"push 2"
3
P, 2, 2, 4, 1.0, 0, 0.0, 0.0
*LOAD_FORCE
"turn 2"
4
P, 2, 6, 5, 1.0, 0, 0.0, 0.0
*END

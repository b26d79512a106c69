# A steel slug in a die, pressed to a four-hundredth of its height in 1 ms
# and held there: its elements flatten, and their step falls with their
# height until the steps still to go pass a hundred times those the run
# needed at its start.
*UNIT_SYSTEM
SI
*TIME
4.0e-3
*COMPONENT_BOX
"slug"
1, 1, 2, 2, 1, 0
0.0, 0.0, 0.0, 0.01, 0.01, 0.01
*MAT_METAL
1, 7850.0, 210.0e9, 0.3
7, 0, 0, 0, 0, 0, 0, 0
*CURVE
7
0.0, 270.0e6
10.0, 320.0e6
*PART
1, 1
*GEOMETRY_BOX
1
-1.0, -1.0, -0.0001, 1.0, 1.0, 0.0001
*GEOMETRY_BOX
2
-1.0, -1.0, 0.0099, 1.0, 1.0, 0.0101
*CURVE
8
0.0, 0.0
1.0e-3, -0.009975
1.0, -0.009975
*BC_MOTION
ALL, 0, 4, 0, 0, 0, 0.0, 0.0
*BC_MOTION
G, 1, 3, 0, 0, 0, 0.0, 0.0
*BC_MOTION
G, 2, 0, 0, 0, 0, 0.0, 0.0
2, 3, 8, 1.0
*END

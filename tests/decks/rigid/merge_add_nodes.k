# Two rigid blocks of 0.2 m (parts 1 and 2) joined by *RIGID_BODY_MERGE spin
# together at 20 rad/s about z through the origin; an elastic cube of
# 0.05 m (part 3) is added to the body by *RIGID_BODY_ADD_NODES and turns
# with it (exact update of coupled bodies, *RIGID_BODY_UPDATE 2), and
# functions read the body's rotation and displacement.
*UNIT_SYSTEM
SI
*TIME
0.2, 0.0, 0.0, 1.0e-4
*OUTPUT
0.01, 0.005
*COMPONENT_BOX
"a"
1, 1, 2, 2, 2
-0.3, -0.1, -0.1, -0.1, 0.1, 0.1
*COMPONENT_BOX
"b"
2, 2, 2, 2, 2
0.1, -0.1, -0.1, 0.3, 0.1, 0.1
*COMPONENT_BOX
"added"
3, 3, 1, 1, 1
-0.025, 0.3, -0.025, 0.025, 0.35, 0.025
*MAT_RIGID
1, 7800.0, 210.0e9, 0.3
*MAT_ELASTIC
2, 7800.0, 210.0e9, 0.3
*PART
"a"
1, 1
*PART
"b"
2, 1
*PART
"added"
3, 2
*SET_PART
5
1, 2
*RIGID_BODY_MERGE
5
*RIGID_BODY_ADD_NODES
7
1, P, 3
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 20.0
0.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, 0.0, 0.0, 0.0, 20.0
0.0, 0.0, 0.0
*INITIAL_VELOCITY
P, 3, 0.0, 0.0, 0.0, 0.0, 0.0, 20.0
0.0, 0.0, 0.0
*RIGID_BODY_UPDATE
2
*FUNCTION
901, 0, 0, 0, 0, 0
rzp(2)
*FUNCTION
902, 0, 0, 0, 0, 0
dxp(1) + 1
*END

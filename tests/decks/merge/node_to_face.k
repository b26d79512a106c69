# Two steel cubes of 10 mm stacked along z, the upper one's bottom nodes 9-12
# lying on the lower one's top face (nodes 5-8) but not shared; each is tied to
# that face by a *MERGE_NODE_TO_FACE record. Node 12 sits 20 micrometres above
# the face (within 1 % of the face's side). The bottom of the lower cube is held
# in z, the top of the upper one pushed down at 1 m/s: the tied nodes carry the
# push into the lower cube.
*UNIT_SYSTEM
SI
*TIME
2.0e-5, 0.6
*OUTPUT
1.0e-6, 1.0e-6, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.01, 0.0, 0.0
3, 0.01, 0.01, 0.0
4, 0.0, 0.01, 0.0
5, 0.0, 0.0, 0.01
6, 0.01, 0.0, 0.01
7, 0.01, 0.01, 0.01
8, 0.0, 0.01, 0.01
9, 0.0, 0.0, 0.01
10, 0.01, 0.0, 0.01
11, 0.01, 0.01, 0.01
12, 0.0, 0.01, 0.01002
13, 0.0, 0.0, 0.02
14, 0.01, 0.0, 0.02
15, 0.01, 0.01, 0.02
16, 0.0, 0.01, 0.02
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 9, 10, 11, 12, 13, 14, 15, 16
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*PART
2, 1
*MERGE_NODE_TO_FACE
9, 5, 6, 7, 8
10, 5, 6, 7, 8
11, 5, 6, 7, 8
12, 5, 6, 7, 8
*SET_NODE
10
1, 2, 3, 4
*SET_NODE
11
13, 14, 15, 16
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 3, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 11, 0, 0, 0, 0, 0.0, 0.0
1, 3, 7, -1.0, 0
*END

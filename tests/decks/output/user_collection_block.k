# A unit cube in uniaxial strain: the face x = 0 held, the face x = 1 pulled
# at 0.1 m/s, every node held in y and z. User collections: the displacement
# of the pulled face's nodes at every series time, the mean stress and the
# volume of the element at every frame (title with a path in it), and a
# function of time on the part at every dump and at the end.
*UNIT_SYSTEM
SI
*TIME
2.0e-3
*OUTPUT
2.0e-3, 2.0e-4, 0, 0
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
*SET_NODE
10
1, 4, 5, 8
*SET_NODE
20
2, 3, 6, 7
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 20, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.1, 0
*FUNCTION
11, 0, 0, 0, 0, 0
x - X
*FUNCTION
12, 0, 0, 0, 0, 0
sigxx
*FUNCTION
13, 0, 0, 0, 0, 0
1.0
*FUNCTION
14, 0, 0, 0, 0, 0
2.0 * t
*SET_PART
30
1
*OUTPUT_USER_COLLECTION
"face displacement"
1, 1, 1
NS, 20, 0, 11, 0
*OUTPUT_USER_COLLECTION
"../stress"
2, 0, 0
P, 1, 4, 12, 0
*OUTPUT_USER_COLLECTION
"volume"
3, 0, 1
P, 1, 4, 13, 1
*OUTPUT_USER_COLLECTION

4, 2, 0
PS, 30, 6, 14, 0
*END

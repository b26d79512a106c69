# A steel block whose top face is warped: three corners at z = 0, the
# fourth raised by 2 mm over the 10 mm face (a bilinear, curved surface).
# A 1 mm cube, its bottom face 6 um above the tangent plane at (2.5, 7.5) mm
# (the saddle rises 5 um over the plane at two of the face's corners), comes
# down along the surface normal at 0.2 m/s and bounces. Frictionless
# contact: the force leans like the curved surface's normal there, with
# horizontal over vertical components of 0.15 each (the flat sub-triangle
# under it would give 0.2).
*UNIT_SYSTEM
SI
*TIME
6.0e-5, 0.6
*OUTPUT
1.0e-5, 1.0e-8, 0, 0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*PART
2, 1
*NODE
1, 0, 0, -0.005
2, 0.01, 0, -0.005
3, 0.01, 0.01, -0.005
4, 0, 0.01, -0.005
5, 0, 0, 0
6, 0.01, 0, 0
7, 0.01, 0.01, 0
8, 0, 0.01, 0.002
9, 0.00199582234886, 0.0070042381872, 0.00113444039508
10, 0.00298475870173, 0.0070042381872, 0.000986099942142
11, 0.00300652540789, 0.00799341405605, 0.00113121131655
12, 0.00201758905502, 0.00799341405605, 0.00127955176948
13, 0.00214255714527, 0.00685750339079, 0.00211267237116
14, 0.00313149349814, 0.00685750339079, 0.00196433191823
15, 0.0031532602043, 0.00784667925964, 0.00210944329264
16, 0.00216432385143, 0.00784667925964, 0.00225778374557
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 9, 10, 11, 12, 13, 14, 15, 16
*SET_NODE
1
1, 2, 3, 4
*BC_MOTION
1
NS, 1, 7, 0, 0, 0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, -0.0293469592827, 0.0293469592827, -0.195646395218
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
*END

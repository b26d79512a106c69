# Steel sheet of 8 x 4 x 1 mm, 4 x 2 hexahedra, one element through its thickness, on the
# symmetry planes x = 0, y = 0, z = 0 and pulled at 20 m/s on its face x = 8 mm (20 % stretch);
# metal model, flow stress 300 + 200 epsp MPa; sheet thickness output.
# Copy of forming/sheet_hex.k with a dump at half the end time.
*UNIT_SYSTEM
MMTONS
*TIME
8.0e-5
*OUTPUT
4.0e-5, 4.0e-6, 4.0e-5, 0
*NODE
1, 0, 0, 0
2, 2, 0, 0
3, 4, 0, 0
4, 6, 0, 0
5, 8, 0, 0
6, 0, 2, 0
7, 2, 2, 0
8, 4, 2, 0
9, 6, 2, 0
10, 8, 2, 0
11, 0, 4, 0
12, 2, 4, 0
13, 4, 4, 0
14, 6, 4, 0
15, 8, 4, 0
16, 0, 0, 1
17, 2, 0, 1
18, 4, 0, 1
19, 6, 0, 1
20, 8, 0, 1
21, 0, 2, 1
22, 2, 2, 1
23, 4, 2, 1
24, 6, 2, 1
25, 8, 2, 1
26, 0, 4, 1
27, 2, 4, 1
28, 4, 4, 1
29, 6, 4, 1
30, 8, 4, 1
*ELEMENT_SOLID
1, 1, 1, 2, 7, 6, 16, 17, 22, 21
2, 1, 2, 3, 8, 7, 17, 18, 23, 22
3, 1, 3, 4, 9, 8, 18, 19, 24, 23
4, 1, 4, 5, 10, 9, 19, 20, 25, 24
5, 1, 6, 7, 12, 11, 21, 22, 27, 26
6, 1, 7, 8, 13, 12, 22, 23, 28, 27
7, 1, 8, 9, 14, 13, 23, 24, 29, 28
8, 1, 9, 10, 15, 14, 24, 25, 30, 29
*PART
1, 1
*MAT_METAL
1, 7.8e-9, 210000, 0.3
3, 0, 0, 0, 0, 0, 0, 0
*CURVE
3
0, 300
1, 500
*SET_NODE
10
5, 10, 15, 20, 25, 30
*CURVE
7
0.0, 0.0
1.0e-5, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 0, 0, 0, 0, 0.0, 0.0
1, 1, 7, 20000, 0
*BC_SYMMETRY
7, 0, 0, 0, 0.0
*FORMING
1
*END

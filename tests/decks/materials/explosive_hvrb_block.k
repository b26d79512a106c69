# One element of HVRB explosive squeezed along x until it ignites, its
# products held at the solid's pressure: its stress runs only on the GPU
# engine.
# Step scale 0.65: the step it had at 0.6 before its breathing bounded it.
*UNIT_SYSTEM
SI
*TIME
1.0e-5, 0.65
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
3, 0.01, 0.01, 0
4, 0, 0.01, 0
5, 0, 0, 0.01
6, 0.01, 0, 0.01
7, 0.01, 0.01, 0.01
8, 0, 0.01, 0.01
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1
*MAT_EXPLOSIVE_HVRB
"hvrb"
1, 1630, 3.0e9, 0, 0, 0, 0, 0
50.0e6, 20.0e6, 10.0, 2480, 1.3, 2500, 1.25, 0.9
371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 1, 0
0.2e9, 1.0e9, 2.0, 1.5, 2.0, 1.0e-6, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -450.0, 0.0, 0.0
*END

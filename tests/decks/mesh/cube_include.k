# A cube read from a binary mesh file, and one more tetrahedron on its top.
*PART
"cube"
1, 1
*INCLUDE
cube.kbm
*NODE
9, 0.5, 0.5, 2.0
*ELEMENT_LTET
3, 1, 5, 6, 8, 9
*TIME
1.0e-3
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3

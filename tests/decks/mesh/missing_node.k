# The tetrahedron names node 99, which neither the deck nor the mesh file has.
*PART
"cube"
1, 1
*INCLUDE
cube.kbm
*ELEMENT_LTET
3, 1, 5, 6, 8, 99
*TIME
1.0e-3

# A tetrahedron with one node 1e-40 m from another: its stable step vanishes.
*UNIT_SYSTEM
SI
*TIME
1.0e-3
*NODE
1, 0, 0, 0
2, 1.0e-40, 0, 0
3, 0, 0.01, 0
4, 0, 0, 0.01
*ELEMENT_LTET
1, 1, 1, 2, 3, 4
*PART
"tet"
1, 1
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*END

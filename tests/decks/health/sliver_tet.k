# A tetrahedron 1e-9 m high: its first step is about 1e-13 s, so the end time
# of 1e-3 s needs some 1e10 steps.
*UNIT_SYSTEM
SI
*TIME
1.0e-3
*NODE
1, 0, 0, 0
2, 0.01, 0, 0
3, 0, 0.01, 0
4, 0.003, 0.003, 1.0e-9
*ELEMENT_LTET
1, 1, 1, 2, 3, 4
*PART
"sliver"
1, 1
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*END

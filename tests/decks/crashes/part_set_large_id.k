# A part with id 999,999,999 in a *SET_PART: the set is built from the one
# part the model has, with no table sized by the id.
*UNIT_SYSTEM
SI
*TIME
1.0e-5, 0.8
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
1, 999999999, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
999999999, 1
*SET_PART
30
999999999
*END

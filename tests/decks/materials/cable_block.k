# A heavy elastic block leaves at 100 m/s on a strand of cable: the cable's
# fibres along the largest stretch pass their cap strain, are damaged and
# break; the strand erodes once a quarter of its points have failed and the
# block flies on.
*UNIT_SYSTEM
SI
*TIME
2.0e-3, 0.5
*NODE
1, 0, 0, 0
2, 0.1, 0, 0
3, 0.1, 0.1, 0
4, 0, 0.1, 0
5, 0, 0, 0.1
6, 0.1, 0, 0.1
7, 0.1, 0.1, 0.1
8, 0, 0.1, 0.1
9, 0.2, 0, 0
10, 0.2, 0.1, 0
11, 0.2, 0, 0.1
12, 0.2, 0.1, 0.1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 2, 9, 10, 3, 6, 11, 12, 7
*PART
"strand"
1, 1
"block"
2, 2
*MAT_CABLE
"strand"
1, 1500, 1.0e7, 0.3, 0, 0, 0, 0
1.0e8, 5.0e8, 2.0e8, 0.12, 1.0e7, 0, 0, 0
*MAT_ELASTIC
"block"
2, 7800, 1.0e9, 0.3
*SET_NODE
10
2, 3, 6, 7, 9, 10, 11, 12
*INITIAL_VELOCITY
NS, 10, 100.0, 5.0, 0.0
*END

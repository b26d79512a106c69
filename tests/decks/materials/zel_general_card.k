# A steel block and a general product damage card that no material names:
# the criterion is not part of this build (a material naming the card
# stops with 801); the run reads and checks the card.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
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
*MAT_ELASTIC
"steel"
1, 7800, 2.1e11, 0.3
*PROP_DAMAGE_ZEL_GENERAL
"product criterion"
5, 1, 0
0.5, 0.2, 0.1, 2.0e8
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 0.0, 0.0
*END

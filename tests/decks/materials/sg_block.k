# One steel element of the Steinberg-Guinan type squeezed along x, with its
# Gruneisen equation of state and thermal card.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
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
*MAT_STEINBERG_GUINAN
"steel"
1, 7850, 77.0e9, 166.0e9, 0, 1, 1, 0
0.34e9, 2.5e9, 43, 0.35, 0, 1.74, -2.26e7, 7.684e-3
300, 2310, 1.5
*PROP_THERMAL
1, 1.2e-5, 477, 0, 0.9, 300, 0
*EOS_GRUNEISEN
"steel"
1, 1.49, 2.17, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -50.0, 0.0, 0.0
*END

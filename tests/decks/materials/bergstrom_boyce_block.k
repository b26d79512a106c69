# One element of legacy Bergstrom-Boyce rubber pulled along x at 30 m/s and
# sheared: network A stiffens with its hard phase, network B flows, and the
# element springs back.
*UNIT_SYSTEM
SI
*TIME
1.0e-2, 0.5
*NODE
1, 0, 0, 0
2, 0.1, 0, 0
3, 0.1, 0.1, 0
4, 0, 0.1, 0
5, 0, 0, 0.1
6, 0.1, 0, 0.1
7, 0.1, 0.1, 0.1
8, 0, 0.1, 0.1
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*PART
"block"
1, 1
*MAT_BERGSTROM_BOYCE
"rubber"
1, 1100, 5.0e7
1.0e6, 4.0, 0.5, 1.0, 0.3, 1.0, 0.05, 1.0
1.0e5, 0, 0, 1.0, 0, 0, 0, 0
0, 0, 0, 5.0e5
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, 30.0, 10.0, 0.0
*END

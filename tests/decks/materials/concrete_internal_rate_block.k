# One element of the internal concrete type squeezed along x and sheared,
# with a tabulated compaction curve, both rate curves, a viscous stress,
# bulking bounded by L_ref and the tensile strength from a fracture energy.
# Step scale 0.6: a single free element is unstable at 0.9.
*UNIT_SYSTEM
SI
*TIME
1.0e-4, 0.6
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
1, 3
*MAT_CONCRETE_INTERNAL
"concrete"
3, 2300, 12.5e9, 0, 0, 0, 0, 0
16.7e9, 25.0e9, 1, 3.6e6, 40.0e6, 0.5, 0.5, 0.6
0.3, 0.2, 0.002, 0.005, 0.0002, 0.001, 0.0001, 0.0001
1.0, 0.2, 0.01, 2, 3, 50, 0.1e6, 0
0, 100, 0.1, 0
*SET_NODE
10
2, 3, 6, 7
*INITIAL_VELOCITY
NS, 10, -20.0, 6.0, 0.0
*CURVE
1, 0, 0, strain, pressure
0, 40.0e6
0.05, 400.0e6
0.1, 1.0e9
*CURVE
2
0, 0
100, 5.0e6
1000, 10.0e6
*CURVE
3
0, 0
100, 1.0e6
1000, 2.0e6
*END

# Two parallel steel cables 0.2 apart carrying currents that rise from 0 to
# 2000 A (opposite signs: they repel); the second cable spins about its own
# axis and has a surface smoothing load. The dump falls at half the end time,
# with rows of load_em_cable.out and load_surface_smoothing.out written
# before it.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*OUTPUT
2.0e-5, 2.0e-6, 5.0e-5, 0
*COMPONENT_BOX
"cable 1"
1, 1, 20, 1, 1
0.0, 0.0, 0.0, 1.0, 0.05, 0.05
*COMPONENT_BOX
"cable 2"
2, 2, 20, 1, 1
0.0, 0.2, 0.0, 1.0, 0.25, 0.05
*MAT_ELASTIC
1, 7800.0, 2.1e11, 0.3
*PART
"p1"
1, 1
*PART
"p2"
2, 1
*CURVE
3
0, 0
1.0e-4, 2000
*CURVE
4
0, 0
1.0e-4, -2000
*LOAD_EM_CABLE
"pair"
7
1, 2, 3, 4, 0
*LOAD_SURFACE_SMOOTHING
"smooth"
5
P, 2, 1e-5, 0, 0
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, 0.0, 50.0, 0.0, 0.0
0.5, 0.225, 0.025, 0.0, 0.0, 0.0
*END

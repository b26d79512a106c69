# Water flowing at 1.5 m/s through a channel 0.01 m square, open at both
# ends of a 2 m domain, its inflow layer renewed by the water tunnel.
*UNIT_SYSTEM
SI
*TIME
0.02
*OUTPUT
2.0e-3, 1.0e-3, 0.01, 0
*MAT_FLUID
"water"
2, 1000.0, 2.0e6
*PARTICLE_DOMAIN
0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 2.0, 0.01, 0.01
0, 1, 1, 0, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 0.9, 0.01, 0.01
*PARTICLE_SPH
"water"
3, 800
2, 5, 2, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*SPH_WATER_TUNNEL
"tunnel"
3
1.5, 0.0
*END

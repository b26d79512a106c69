# A 1 kg TNT charge in cold air, the one-dimensional blast solver alone
# (12 m in 1200 cells, written every 2 cells).
*UNIT_SYSTEM
SI
*TIME
2.0e-3, 0.6
*OUTPUT
2.0e-4, 1.0e-4, 1.0e-3, 0
*CFD_GAS
1
USER, 0, 0
1.2, 1.4, 10.0, 711.14, 0.0
*CFD_HE
2
TNT, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0
*CFD_BLAST_1D
1, 0, 1, 2
1.0, 0.0, 12.0, 11.0, 1200, 2
0.0, 0.0, 0.0, 400, 0.5
*END

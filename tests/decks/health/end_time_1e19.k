# A steel cube with an end time of 1e19 s and nothing else to end the run:
# at its first step of some 7e-6 s it would need about 1.5e24 steps.
*UNIT_SYSTEM
SI
*TIME
1.0e19
*OUTPUT
1.0e-4, 1.0e-5, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.02, 0.0, 0.0
3, 0.02, 0.02, 0.0
4, 0.0, 0.02, 0.0
5, 0.0, 0.0, 0.02
6, 0.02, 0.0, 0.02
7, 0.02, 0.02, 0.02
8, 0.0, 0.02, 0.02
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"cube"
1, 1
*END

# A free steel cube of one hexahedron with node 7 kicked along x. Its node
# motion is projected onto sines of the two frequencies of table 1 at every
# series sample; at the end time each projection is played back as 20
# frames over one period and the run ends.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*OUTPUT
2.0e-6, 1.0e-7, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 0.01, 0.0, 0.0
3, 0.01, 0.01, 0.0
4, 0.0, 0.01, 0.0
5, 0.0, 0.0, 0.01
6, 0.01, 0.0, 0.01
7, 0.01, 0.01, 0.01
8, 0.0, 0.01, 0.01
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
N, 7, 10.0, 0.0, 0.0
*TABLE
"frequencies"
1, 2, 0
1.0e5, 2.0e5
*COMPUTE_EIGENMODE
1
P, 1, 1
*END

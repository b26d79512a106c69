# A 0.5 kg steel block (2 x 2 x 2 hexahedra of 20 mm) dropped flat at 1 m/s
# onto a steel plate of one layer of 10 x 10 hexahedra held at its bottom,
# under a contact whose penalty stiffness is given as the bulk modulus over
# the element size (8.3e12 Pa/m), at the default step scale: the contact's
# springs hold the nodes as stiffly as their elements. At the elements' step
# the pair would oscillate with growing amplitude while the block touches
# the plate; the contact's own step takes the step down and the balance
# holds.
*UNIT_SYSTEM
SI
*TIME
2.0e-4
*OUTPUT
1.0e-4, 1.0e-6, 0, 0
*COMPONENT_BOX
"plate"
1, 1, 10, 10, 1, 0
-0.1, -0.1, -0.02, 0.1, 0.1, 0.0
*COMPONENT_BOX
"block"
2, 2, 2, 2, 2, 0
-0.02, -0.02, 1.0e-5, 0.02, 0.02, 0.04001
*MAT_ELASTIC
1, 7800.0, 2.0e11, 0.3
*PART
1, 1
2, 1
*GEOMETRY_BOX
5
-1.0, -1.0, -0.021, 1.0, 1.0, -0.019
*BC_MOTION
"held"
1
G, 5, 7, 0, 0, 0, 0.0, 0.0
*INITIAL_VELOCITY
P, 2, 0.0, 0.0, -1.0
*CONTACT
1, 0, 0
P, 2, P, 1, 0.0, 8.3e12, 0.0, 0.0
0, 0.0, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.0, 0, 0, 0.0, 0
*END

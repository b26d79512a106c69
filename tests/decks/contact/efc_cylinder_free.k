# A steel block of 4 x 4 x 2 hexahedra falls at 5 m/s onto an element-free
# steel cylinder lying along x under its middle, 1 mm below it. The cylinder
# belongs to a free rigid part that also holds a steel cube of 10 mm (one
# hexahedron) 0.1 m below: the body takes the impulse the block loses.
*UNIT_SYSTEM
SI
*TIME
6.0e-4
*OUTPUT
1.0e-4, 1.0e-5, 0, 0
*COMPONENT_BOX
"block"
1, 1, 4, 4, 2
-0.02, -0.02, 0.0, 0.02, 0.02, 0.01
*COMPONENT_BOX
"ballast"
3, 2, 1, 1, 1
-0.005, -0.005, -0.115, 0.005, 0.005, -0.105
*COMPONENT_CYLINDER
"roller"
2, 2, 0, 0, 0, 0
-0.03, 0.0, -0.011, 0.03, 0.0, -0.011, 0.01, 0.0
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*MAT_RIGID
2, 7800.0, 210.0e9, 0.3
*PART
1, 1
2, 2
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -5.0
*CONTACT
1, 0, 0
P, 1, P, 2, 0.0, 0.0, 0.0, 0.0
*END

# A deck of settings only: no node, no element, no particle.
*TIME
1.0e-3
*END

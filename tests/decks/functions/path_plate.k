# A steel plate of 4 x 4 x 1 hexahedra over [0, 0.04] x [0, 0.04] x
# [0, 0.01] flying at 1 m/s along z. Path 7 is bent, (0, 0, 0.02) to
# (0.03, 0, 0.02) to (0.03, 0.04, 0.02), 0.07 long. Paths 8 (straight, along
# x at y = 0.02, three points) and 9 (bent at (0.035, 0.005)) lie 2 mm above
# the plate and are projected onto it (projections 11 and 12). Each function
# writes one path value to its series every 10 us.
*UNIT_SYSTEM
SI
*TIME
1.0e-4
*OUTPUT
1.0e-4, 1.0e-5, 0, 0
*COMPONENT_BOX
1, 1, 4, 4, 1
0.0, 0.0, 0.0, 0.04, 0.04, 0.01
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"plate"
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*PATH
7
0.0, 0.0, 0.02
0.03, 0.0, 0.02
0.03, 0.04, 0.02
*PATH
8
0.002, 0.02, 0.012
0.003, 0.02, 0.012
0.025, 0.02, 0.012
*PATH
9
0.005, 0.005, 0.012
0.035, 0.005, 0.012
0.035, 0.035, 0.012
*PATH_PROJECT
"straight"
11, 0
P, 1, 8
*PATH_PROJECT
"bent"
12, 0
P, 1, 9
*FUNCTION
201, 0, 0, 0, 0, 0
path(7, 0)
*FUNCTION
202, 0, 0, 0, 0, 0
path(7, 3 / 7, 1)
*FUNCTION
203, 0, 0, 0, 0, 0
path(7, 5 / 7, 2)
*FUNCTION
204, 0, 0, 0, 0, 0
path(7, 1, 2)
*FUNCTION
205, 0, 0, 0, 0, 0
path(7, 9 / 7, 2)
*FUNCTION
206, 0, 0, 0, 0, 0
path(7, -1 / 7, 1)
*FUNCTION
207, 0, 0, 0, 0, 0
path(7, 0.5, 7)
*FUNCTION
208, 0, 0, 0, 0, 0
path(7, 0.5, -3)
*FUNCTION
209, 0, 0, 0, 0, 0
path(8, 0.5, 1)
*FUNCTION
211, 0, 0, 0, 0, 0
path_proj(11, 0.5, 1)
*FUNCTION
212, 0, 0, 0, 0, 0
path_proj(11, 0.5, 3)
*FUNCTION
213, 0, 0, 0, 0, 0
path_proj(11, 0, 1)
*FUNCTION
214, 0, 0, 0, 0, 0
path_proj(11, 1, 1)
*FUNCTION
215, 0, 0, 0, 0, 0
path_proj(11, 0.25, 4)
*FUNCTION
216, 0, 0, 0, 0, 0
path_proj(11, 0.25, 9)
*FUNCTION
217, 0, 0, 0, 0, 0
path_proj(11, 0.5, 10)
*FUNCTION
218, 0, 0, 0, 0, 0
path_proj(11, -0.5, 1)
*FUNCTION
221, 0, 0, 0, 0, 0
path_proj(12, 0.75, 2)
*FUNCTION
222, 0, 0, 0, 0, 0
path_proj(12, 0.75, 5)
*FUNCTION
223, 0, 0, 0, 0, 0
path_proj(12, 0.5, 1)
*FUNCTION
224, 0, 0, 0, 0, 0
path_proj(12, 1, 2)
*FUNCTION
225, 0, 0, 0, 0, 0
path_proj(12, 0.25, 3)
*FUNCTION
226, 0, 0, 0, 0, 0
path_proj(12, 0.25, 8)
*END

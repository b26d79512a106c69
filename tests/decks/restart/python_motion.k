# Copy of motion.k whose velocity curve is a script function of time.
*UNIT_SYSTEM
SI
*TIME
2.0e-5
*OUTPUT
2.0e-6, 1.0e-7, 1.0e-5, 0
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
*SET_NODE
10
5, 6, 7, 8
*OUTPUT_NODE
NS, 10
*BC_MOTION
"ramp"
1
NS, 10, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 1.0, 0
*SCRIPT_PYTHON_CODE
ramp.py
import korvane
korvane.write_file('registered.txt', 'ramp\n')
def speed(t):
    return 3.0e5 * t if t < 1.0e-5 else 3.0 - 2.0e5 * (t - 1.0e-5)
*FUNCTION
7, 0, 0, 0, 0, 0
ramp.speed(t)
*END

# A unit cube in uniaxial strain: the face x = 0 held, the face x = 1 pulled
# at 0.1 m/s, every node held in y and z. Sensor 5 sits inside the block,
# sensor 6 outside it. A scripted sensor over both keeps the largest stress
# XX seen and counts the passes; the first line names the script module.
*UNIT_SYSTEM
SI
*TIME
2.0e-3
*OUTPUT
2.0e-3, 2.0e-4, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"block"
1, 1
*SET_NODE
10
1, 4, 5, 8
*SET_NODE
20
2, 3, 6, 7
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 20, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.1, 0
*OUTPUT_SENSOR
"centre"
5, 1, 0.3, 0.4, 0.6, 0.0
"away"
6, 0, 3.0, 0.5, 0.5, 0.0
*SCRIPT_PYTHON_CODE
senx.py
def init():
    return [0.0, 0.0]
def update(*v):
    return [max(v[0], v[8]), v[1] + 1.0]
*OUTPUT_SENSOR_EXTENDED
senx
1
5, 6, 0.0, 7, 0, 0, 0, 0
peak stress
passes
*END

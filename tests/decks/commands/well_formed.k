*KEYWORD
*PARAMETER
"p"
rho = 7.85e-9
*MAT_METAL
"steel"
1, [%rho], 210000, 0.3
0, 0, 0, 0, 0, 0, 0, 0
0
0
0
0
0
0
*PART
"plate"
[1, 4, 10..12], 1, 0, 0.5
*SET_NODE
"corner"
3
1..3, 7
*CURVE
"load"
9, 1.0, 1.0, time, force
0, 0
1, 100
*TABLE
"tab"
2, 2
0, 1
1, 2
*FUNCTION
"ramp"
4, 0, 0, 0, 0, 0
2*t
*END

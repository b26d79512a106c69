*KEYWORD
$ every kind of command error the command model reports
*FOO
1, 2
*TIME
1.0e-3, 0, 0, 0, 0, 0, 7
*BETA
2.5x
*ACTIVATE_ELEMENTS
"act"
1, P, 3
3e10, 4
*INITIAL_VELOCITY
xyz, 1
0
*OBJECT
"bolt", 1, 1
1, 1, 1
0, 0, 0, 0, 0, 0
1, 0, 0, 0, 1, 0
t 5
*MAT_METAL
"steel"
5
1
2
3
4
5
6
7
*MAT_JC
5
1
2
3
4
5
6
7
*DEBUG
1.5
*EOS_GENERIC
"gas"
1, 2
*END

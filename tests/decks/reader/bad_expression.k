*PARAMETER
x = 1 +* 2

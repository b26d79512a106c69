*PARAMETER
"deck parameters"
term = 2.5e-3, "end time", 3, s
%half = [%term/2]
v = [1, 2, 3]
*PARAMETER_DEFAULT
term = 99
other = 7
*TIME
[%term], [%half*2], %v(3), [%other]

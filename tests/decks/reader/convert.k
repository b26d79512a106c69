*UNIT_SYSTEM
MMTONS
~convert_from_SI
*TRANSFORM
default
*PART
"in metres"
5, 1
*TRANSFORM_END
0
~end_convert
*PART
"in millimetres"
6, 1

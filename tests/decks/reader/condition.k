*PARAMETER
mode = 2
~IF [%mode] == 1
*PART
1, 1
~elif %mode == 2 && 1
*PART
2, 1
~else
*PART
3, 1
~end_if
~if 0
*PART
4, 1
~if 1 +* 2
~end_if
~end_if

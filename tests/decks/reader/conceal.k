~conceal
*PARAMETER
secret_value = 42
k = %secret_value +* 2
*PART
"hidden part"
7, 1, 0, [%secret_value]
~end_conceal
*PART
"open part"
8, 1

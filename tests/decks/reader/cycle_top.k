$ Top deck: includes sub/cycle_mid.k, which includes this deck again.
*KEYWORD
*INCLUDE
sub/cycle_mid.k
*PART
"top part"
1, 1
*END
*PART
"never read"
99, 1

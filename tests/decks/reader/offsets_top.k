*INCLUDE
sub/offsets_inner.k
1, 1, 1, 0, 0, 1000
*PART
"top"
1, 1

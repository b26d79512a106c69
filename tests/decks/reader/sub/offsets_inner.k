*PART
"inner"
5, 1
*INCLUDE
offsets_leaf.k
1, 1, 1, 0, 0, 100
0, 0, 0, 10, 20, 30
*INCLUDE
offsets_mirror.k
default
default
0, 0, 0, 0, 0, 0, 1

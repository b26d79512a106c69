# Included from the top deck; the relative path below resolves against sub/.
*PART
"mid part"
2, 1
*INCLUDE
cycle_leaf.k
*INCLUDE
../cycle_top.k

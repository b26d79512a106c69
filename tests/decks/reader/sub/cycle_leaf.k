*PART
"leaf part"
3, 1   # comment after data

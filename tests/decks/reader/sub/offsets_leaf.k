*PART
"leaf"
7, 1

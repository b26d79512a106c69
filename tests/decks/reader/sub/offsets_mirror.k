*PART
"mirrored"
8, 1

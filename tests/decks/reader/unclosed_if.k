~if 1
*PART
80, 1

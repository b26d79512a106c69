$ a comment line
{ a block comment
*PART
"commented out"
50, 1
}
*PART   # trailing comment
"after block"
51, 1
{ opened and closed on one line: the block lasts to the next closing line }
52, 1
}
53, 1

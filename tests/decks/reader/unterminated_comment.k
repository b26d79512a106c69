*PART
"before"
70, 1
{ this block comment is never closed
*PART
71, 1

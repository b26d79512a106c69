*INCLUDE
not_there.k
*PART
"after the missing include"
60, 1

*PART
~repeat 3
"Part r1"
r1, 1, 0, [r1*1.5]
~end_repeat
*PART
"Part r1 outside"
9, 1

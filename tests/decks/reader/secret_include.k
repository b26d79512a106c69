# An include inside a secret block: the included commands are secret, and
# the block, opened and closed here, is no error of the included file.
~secret
*INCLUDE
sub/cycle_leaf.k
~end_secret
*PART
"open"
4, 1

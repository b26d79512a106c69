# The last ~end_scope is followed by a command line, so the open *PART is
# completed (and its values read) while the scope is still open.
~begin_scope
*PARAMETER
local = 5
*PART
"in scope"
[%local], 1
~end_scope
*PART
"after"
[%local + 1], 1
~begin_scope
*PART
"again"
[%local*2], 1
~end_scope
*END

// Fatal stops and numbered errors of the numerical routines.
#pragma once

void numerics_stop(int code);
// Numbered error with command context (keyword, instance, line, field);
// stop 1 ends the run.
void numerics_error(int keyword, int instance, int line, int field, int message, int stop);
// As numerics_error, naming the offending id.
void numerics_error_id(int keyword, int instance, int line, int field, int message, int stop, int id);

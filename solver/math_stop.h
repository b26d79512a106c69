// Fatal stop of the numerical routines (code 1 for input errors).
#pragma once

void numerics_stop(int code);

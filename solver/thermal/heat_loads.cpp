// Thermal loads of the heat step.
#include "solver/thermal/heat_loads.h"

#include "solver/store/globals.h"

void heat_load_body() {
  if (iglobal(498) < 1) return;
}

void heat_load_face() {
  if (iglobal(369) < 1) return;
}

void radiation() {
  if (iglobal(2988) < 1) return;
}

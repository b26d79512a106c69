// Pieces of the gas grid whose commands this build refuses at their line
// (the not-available list and the refusals of cfd_check_commands): they are
// never reached with work to do.
#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_internal.h"

namespace gasgrid {

void init_cfd_undex_control() {}
void cfd_undex_control() {}

}  // namespace gasgrid


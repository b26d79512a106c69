// The external load hub: one call per step, the load contributions in their
// fixed order.
#include "solver/loads/loads.h"
#include "solver/cfd/cfd.h"
#include "solver/run/timer.h"
#include "solver/step/compute.h"
#include "solver/topology/node_splitting.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

// Zeroes the tenth column of the per-face values and then runs the load routines one after
// another, all under timer 5. The column is skipped when the segment is too short to hold ten
// columns.
void apply_external_forces() {
  timer_start_(5);
  const int64_t nfaces = iglobal(w::face_count);
  if (nfaces > 0) {
    const auto v = db_segment(ip_face_val);
    if (v.count >= 10 * nfaces)
      for (int64_t f = 0; f < nfaces; ++f) v.ptr[9 * nfaces + f] = 0.0f;
  }
  apply_load_face();
  apply_node_forces();
  undex();
  int64_t sph = 1;
  // Gravity receives 1 without a particle domain, otherwise the domain's fourth word, or 0 if that
  // word does not exist.
  if (iglobal(w::pdomain_present) == 1) {
    const auto pd = db_segment(ip_pdomain_idata);
    sph = pd.count >= 4 ? pd(4) : 0;
  }
  gravity(sph);
  damping();
  force_centrifugal();
  node_splitting_csoft();
  force_interact();
  load_em_cable();
  apollo_exchange();
  load_surfsmooth();
  load_element_smooth();
  cfd(2);
  load_pressure_sph();
  timer_stop_(5);
}

/*
 * Gives one solid element a new reference shape at its present node positions while its
 * deformation gradient is kept, and grows the store that this needs. hold_initial_deformation must
 * have filled the family's segment first, because element_set_inifmat calls db_fatal when the
 * segment is too short. The family kernels compute the new initial gradients, and the flag set
 * afterwards tells later Jacobian passes to apply them.
 */
#include "solver/elements/element_reference.h"

#include "solver/elements/element_shape.h"
#include "solver/elements/hex_higher.h"
#include "solver/elements/hexl.h"
#include "solver/elements/prism.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/globals.h"

namespace {
constexpr db_slot<'r'> fam_ini_fmat[10] = DB_FAMILY_SLOTS('r', ini_fmat);
}  // namespace

bool initial_deformation_held(int32_t family) {
  if (family < 1 || family > 9) return false;
  // A family without elements needs 0 values and so counts as held.
  return db_segment(fam_ini_fmat[family]).count >= 9 * int64_t{iglobal(family)} * element_nip(family);
}

void hold_initial_deformation() {
  for (int32_t f = 1; f <= 9; ++f) {
    const int64_t points = int64_t{iglobal(f)} * element_nip(f);
    const int64_t have = db_segment(fam_ini_fmat[f]).count;
    // Skips families without points and those already held, so a second call leaves stored
    // gradients as they are.
    if (points <= 0 || have >= 9 * points) continue;
    db_resize(fam_ini_fmat[f], 0, 9 * points - have);
    double* row = db_segment(fam_ini_fmat[f]).data();
    // Indices 0, 4 and 8 are the diagonal of a 3x3 gradient. The pointer was fetched after
    // db_resize, so it refers to the grown segment.
    for (int64_t p = 0; p < points; ++p, row += 9) row[0] = row[4] = row[8] = 1.0;
  }
}

void element_set_inifmat(int32_t element, int32_t family, double& ratio) {
  if (element < 1 || family < 1 || family > 9 || element > iglobal(family)) return;
  if (!initial_deformation_held(family)) db_fatal("Error: initial deformation gradients not held");
  const double* coord = db_segment(ip_node_coord).ptr;
  int32_t* flag = nullptr;
  switch (family) {
  case 2: {
    // A model that does not keep the points' dxi_dx forms it in every step.
    const auto dxi_dx = db_segment(ip_hexl_dxi_dx);
    hexl_inifmat(db_segment(ip_hexl_fmat).ptr, db_segment(ip_hexl_ini_fmat).ptr,
                 dxi_dx.count > 0 ? dxi_dx.ptr : nullptr, db_segment(ip_hexl_dxi_dy).ptr,
                 db_segment(ip_hexl_volume).ptr, db_segment(ip_hexl_inivol).ptr, db_segment(ip_hexl_esize).ptr,
                 db_segment(ip_hexl_node).ptr, db_segment(ip_hexl_fail).ptr, coord, ratio, element);
    flag = db_segment(ip_hexl_inifmat_flg).ptr;
    break;
  }
  case 6:
    hexc_inifmat(db_segment(ip_hexc_fmat).ptr, db_segment(ip_hexc_ini_fmat).ptr, db_segment(ip_hexc_dxi_dx).ptr,
                 db_segment(ip_hexc_dxi_dy).ptr, db_segment(ip_hexc_volume).ptr, db_segment(ip_hexc_esize).ptr,
                 db_segment(ip_hexc_node).ptr, db_segment(ip_hexc_fail).ptr, coord, ratio, element);
    flag = db_segment(ip_hexc_inifmat_flg).ptr;
    break;
  case 7:
    // The linear prism keeps each point's volume ratio: no ratio to report.
    pril_inifmat(db_segment(ip_pril_fmat).ptr, db_segment(ip_pril_ini_fmat).ptr, db_segment(ip_pril_dxi_dx).ptr,
                 db_segment(ip_pril_dxi_dy).ptr, db_segment(ip_pril_volume).ptr, db_segment(ip_pril_inivol).ptr,
                 db_segment(ip_pril_node).ptr, db_segment(ip_pril_fail).ptr, coord, element);
    flag = db_segment(ip_pril_inifmat_flg).ptr;
    break;
  case 9:
    pric_inifmat(element, db_segment(ip_pric_fmat).ptr, db_segment(ip_pric_ini_fmat).ptr,
                 db_segment(ip_pric_dxi_dx).ptr, db_segment(ip_pric_dxi_dy).ptr, db_segment(ip_pric_volume).ptr,
                 db_segment(ip_pric_fail).ptr, coord, ratio);
    flag = db_segment(ip_pric_inifmat_flg).ptr;
    break;
  // Must leave here: flag is still null for these families.
  default:
    return;
  }
  // Element numbers start at 1, the flag array at 0.
  flag[element - 1] = 1;
}

#include "solver/elements/element_reference.h"

#include "solver/elements/hex_higher.h"
#include "solver/elements/hexl.h"
#include "solver/elements/prism.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

double element_set_inifmat(int32_t element, int32_t family) {
  if (element < 1 || family < 1 || family > 9 || element > iglobal(family)) return 1.0;
  const double* coord = db_segment(ip_node_coord).ptr;
  double ratio = 1.0;
  int32_t* flag = nullptr;
  switch (family) {
  case 2:
    hexl_inifmat(db_segment(ip_hexl_fmat).ptr, db_segment(ip_hexl_ini_fmat).ptr, db_segment(ip_hexl_dxi_dx).ptr,
                 db_segment(ip_hexl_dxi_dy).ptr, db_segment(ip_hexl_volume).ptr, db_segment(ip_hexl_inivol).ptr,
                 db_segment(ip_hexl_esize).ptr, db_segment(ip_hexl_node).ptr, db_segment(ip_hexl_fail).ptr, coord,
                 ratio, element);
    flag = db_segment(ip_hexl_inifmat_flg).ptr;
    break;
  case 6:
    hexc_inifmat(db_segment(ip_hexc_fmat).ptr, db_segment(ip_hexc_ini_fmat).ptr, db_segment(ip_hexc_dxi_dx).ptr,
                 db_segment(ip_hexc_dxi_dy).ptr, db_segment(ip_hexc_volume).ptr, db_segment(ip_hexc_esize).ptr,
                 db_segment(ip_hexc_node).ptr, db_segment(ip_hexc_fail).ptr, coord, ratio, element);
    flag = db_segment(ip_hexc_inifmat_flg).ptr;
    break;
  case 7: {
    double* volume = db_segment(ip_pril_volume).ptr + 6 * (int64_t{element} - 1);
    double before = 0.0, after = 0.0;
    for (int p = 0; p < 6; ++p) before += volume[p];
    pril_inifmat(db_segment(ip_pril_fmat).ptr, db_segment(ip_pril_ini_fmat).ptr, db_segment(ip_pril_dxi_dx).ptr,
                 db_segment(ip_pril_dxi_dy).ptr, db_segment(ip_pril_volume).ptr, db_segment(ip_pril_inivol).ptr,
                 db_segment(ip_pril_node).ptr, db_segment(ip_pril_fail).ptr, coord, element);
    for (int p = 0; p < 6; ++p) after += volume[p];
    if (before != 0.0) ratio = after / before;
    flag = db_segment(ip_pril_inifmat_flg).ptr;
    break;
  }
  case 9:
    pric_inifmat(element, db_segment(ip_pric_fmat).ptr, db_segment(ip_pric_ini_fmat).ptr,
                 db_segment(ip_pric_dxi_dx).ptr, db_segment(ip_pric_dxi_dy).ptr, db_segment(ip_pric_volume).ptr,
                 db_segment(ip_pric_fail).ptr, coord, ratio);
    flag = db_segment(ip_pric_inifmat_flg).ptr;
    break;
  default:
    return 1.0;
  }
  flag[element - 1] = 1;
  return ratio;
}

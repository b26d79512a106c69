#include "solver/elements/element_reference.h"

#include "solver/elements/hex_higher.h"
#include "solver/elements/hexl.h"
#include "solver/elements/prism.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

void element_set_inifmat(int32_t element, int32_t family, double& ratio) {
  if (element < 1 || family < 1 || family > 9 || element > iglobal(family)) return;
  const double* coord = db_segment(ip_node_coord).ptr;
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
  default:
    return;
  }
  flag[element - 1] = 1;
}

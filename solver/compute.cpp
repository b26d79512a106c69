// Element pipeline: per family, the CPU routine set on the family's segments.
#include <cstring>

#include "solver/compute.h"
#include "solver/compute_segments.h"
#include "solver/database_functions.h"
#include "solver/globals.h"
#include "solver/hexl.h"
#include "solver/timer.h"

namespace {

// The hexl segments a pass reads, checked against the element count.
struct HexlSegments {
  // Sizes come from hexl_segments: eight node numbers per element, one word per element for part
  // and flags, and doubles at eight integration points per element.
  int32_t* node;
  int32_t* fail;
  int32_t* pid;
  int32_t* inifmat_flg;
  int32_t* invflg;
  double* dxi_dx;
  double* dxi_dy;
  double* volume;
  double* inivol;
  double* fmat;
  double* ini_fmat;
  double* rmat;
  double* umat;
  double* uinv;
  double* strain;
  double* deps;
  double* stress;
};

HexlSegments hexl_segments() {
  // q counts the integration points, eight per element. A 3x3 matrix takes nine words per point
  // and a symmetric tensor six: 10 elements need 720 doubles for fmat and 480 for stress. The
  // products are formed in 64 bits.
  const int64_t n = iglobal(2), q = 8 * n;
  return {seg::need(ip_hexl_node, 8 * n),    seg::need(ip_hexl_fail, n),        seg::need(ip_hexl_pid, n),
          seg::need(ip_hexl_inifmat_flg, n), seg::need(ip_hexl_invflg, n),      seg::need(ip_hexl_dxi_dx, 9 * q),
          seg::need(ip_hexl_dxi_dy, 9 * q),  seg::need(ip_hexl_volume, q),      seg::need(ip_hexl_inivol, q),
          seg::need(ip_hexl_fmat, 9 * q),    seg::need(ip_hexl_ini_fmat, 9 * q), seg::need(ip_hexl_rmat, 9 * q),
          seg::need(ip_hexl_umat, 6 * q),    seg::need(ip_hexl_uinv, 6 * q),    seg::need(ip_hexl_strain, 6 * q),
          seg::need(ip_hexl_deps, 6 * q),    seg::need(ip_hexl_stress, 6 * q)};
}

}  // namespace

bool element_work_on_gpu() { return false; }

// Timer 2 starts here and stops in compute_strain, so the two must be called as a pair, in this
// order.
void compute_dxi_dx() {
  timer_start_(2);
  if (!element_work_on_gpu() && iglobal(2) > 0) {
    const HexlSegments h = hexl_segments();
    const seg::Materials m = seg::materials();
    hexl_dxidx(h.node, seg::need(ip_node_coord, 3 * int64_t{iglobal(11)}), h.dxi_dx, h.dxi_dy, h.volume, h.inivol,
               h.fmat, h.fail, h.inifmat_flg, h.ini_fmat, h.pid, m.part_matid, m.mat_type);
  }
  compute_dxi_dx_shell();
}

// Works from the initial coordinates. dxi_dy and volume fill both slots of their argument pairs,
// so the current gradients in dxi_dx are not handed over.
void compute_reference_jacobians() {
  if (iglobal(2) <= 0) return;
  const HexlSegments h = hexl_segments();
  const seg::Materials m = seg::materials();
  hexl_dxidx(h.node, seg::need(ip_node_ini_coord, 3 * int64_t{iglobal(11)}), h.dxi_dy, h.dxi_dy, h.volume, h.volume,
             h.fmat, h.fail, h.inifmat_flg, h.ini_fmat, h.pid, m.part_matid, m.mat_type);
  // Must follow hexl_dxidx, which fills volume; on return volume and inivol hold the same values.
  std::memcpy(h.inivol, h.volume, sizeof(double) * 8 * static_cast<size_t>(iglobal(2)));
}

// Shell kinematics belong to the shell families, which are not part of this build.
void compute_dxi_dx_shell() {}

void compute_strain() {
  if (iglobal(2) > 0) {
    const HexlSegments h = hexl_segments();
    const seg::Materials m = seg::materials();
    hexl_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, h.volume, h.inivol, h.invflg, h.fail, h.pid,
                        m.part_matid, m.mat_type);
  }
  compute_strain_shell();
  timer_stop_(2);
}

void compute_strain_shell() {}

void compute_internal_forces() {
  const bool cpu = !element_work_on_gpu();
  // Stiffness damping brackets the force pass: stage 1 before the forces are cleared, stage 2 and
  // damping_stiff_2 once they are complete, all outside timer 4.
  if (cpu && iglobal(507) == 1) damping_stiff(1);
  timer_start_(4);
  const int64_t n = iglobal(11);
  double* force = seg::need(ip_node_force, 3 * n);
  // Cleared even when there are no hexl elements, so that forces of the previous call do not
  // remain.
  for (int64_t i = 0; i < 3 * n; ++i) force[i] = 0.0;
  if (iglobal(2) > 0) {
    const HexlSegments h = hexl_segments();
    const seg::Materials m = seg::materials();
    hexl_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, h.pid, m.part_matid, m.mat_type, force);
  }
  timer_stop_(4);
  if (iglobal(507) == 1) {
    if (cpu) damping_stiff(2);
    damping_stiff_2();
  }
}

void compute_internal_forces_shell() {}

// Adds six components per point. For family 2 with 10 elements and iglobal(261) = 8 that is 480
// words, the size hexl_segments asks for; other than solid families are left alone.
void add_strain_increment(int32_t family, double* strain, const double* deps) {
  if (!is_solid_family(family)) return;
  const int64_t n = 6 * int64_t{iglobal(family)} * iglobal(259 + family);
  for (int64_t i = 0; i < n; ++i) strain[i] += deps[i];
}

// element and ip count from 1. For another family or a number out of range f keeps the caller's
// values.
void compute_fmat(int32_t element, int32_t family, int32_t ip, double* f, int32_t with_initial) {
  if (family != 2) return;
  const HexlSegments h = hexl_segments();
  if (element < 1 || element > iglobal(2) || ip < 1 || ip > 8) return;
  hexl_compute_fmat(element, ip, seg::need(ip_node_coord, 3 * int64_t{iglobal(11)}), h.inivol, h.dxi_dy,
                    h.inifmat_flg, h.ini_fmat, with_initial, f);
}

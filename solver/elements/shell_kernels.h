// Small pieces shared by the 3- and 4-node shell passes.
#pragma once
#include <cmath>
#include <cstdint>

#include "solver/step/compute_segments.h"
#include "solver/store/globals.h"
#include "solver/elements/shellq.h"

namespace shell {

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
inline void normalize3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  if (l > 0.0)
    for (int c = 0; c < 3; ++c) a[c] /= l;
}

// Local components of the global vector g.
inline void to_local(const double* r, const double* g, double* l) {
  for (int c = 0; c < 3; ++c) l[c] = dot3(r + 3 * c, g);
}

// Material row of a part, nullptr when the tables do not give one.
inline const double* material_row(const ShellArrays& a, int32_t part) {
  if (a.part_matid == nullptr || a.mat_parm == nullptr || part < 1 || part > iglobal(w::part_count)) return nullptr;
  const int32_t m = a.part_matid[part - 1];
  if (m < 1 || m > iglobal(w::material_count)) return nullptr;
  return a.mat_parm + 200 * int64_t{m - 1};
}

// Through-thickness response of a shell material: the normal strain that
// goes with an in-plane strain sum under plane stress (-nu/(1-nu)), and the
// compliance that takes a left-over normal stress back to zero.
struct PlaneStress {
  double ratio = 0.0, compliance = 0.0;
};
inline PlaneStress plane_stress(const double* row) {
  PlaneStress s;
  if (row == nullptr) return s;
  const double E = row[1], nu = row[2];
  if (!(E > 0.0) || !(nu < 1.0)) return s;
  if (nu >= 0.5) {
    s.ratio = 1.0;
    return s;
  }
  s.ratio = nu / (1.0 - nu);
  s.compliance = (1.0 + nu) * (1.0 - 2.0 * nu) / (E * (1.0 - nu));
  return s;
}

// Membrane strain increment of shell point p from its in-plane stretching
// rates (xx, yy, and the sum of the two shear rates) over dt; the thickness
// strain keeps the normal stress at zero.
inline void membrane_point_increment(const ShellArrays& a, int64_t p, double lxx, double lyy, double lxy,
                                     const PlaneStress& ps, double dt) {
  const double dxx = lxx * dt, dyy = lyy * dt;
  const double dzz = -ps.ratio * (dxx + dyy) - ps.compliance * a.stress[6 * p + 2];
  const double d[6] = {dxx, dyy, dzz, lxy * dt, 0.0, 0.0};
  for (int c = 0; c < 6; ++c) {
    a.deps[6 * p + c] = d[c];
    a.strain[6 * p + c] += d[c];
  }
  a.thick[p] *= 1.0 + dzz;
}

// The five layers of a shell point keep their shares of the point's thickness
// (half their through-thickness weights), the point's thickness being the sum
// of the layers' own updates. Each layer's thickness strain follows its own
// in-plane strain, the bending's included, and in a fold, where the bending
// strains of a hinge reach a few hundred per cent of opposite sign on the two
// sides, the layers of one side thinned to nothing (or below) and those of the
// other swelled: the layers' positions then left the mid-surface and the
// point's bending stiffness with them, and the fold's elements went unstable.
// The bending's shares cancel in the sum; the membrane's thinning and
// thickening stay.
inline void share_layer_thickness(double* thick, int64_t first, int stride) {
  constexpr double share[5] = {0.05, 49.0 / 180.0, 16.0 / 45.0, 49.0 / 180.0, 0.05};
  double total = 0.0;
  for (int k = 0; k < 5; ++k) total += thick[first + stride * k];
  for (int k = 0; k < 5; ++k) thick[first + stride * k] = share[k] * total;
}

// Bending increment (xx, yy, xy) added to point p with its plane-stress
// normal strain.
inline void bending_point_increment(const ShellArrays& a, int64_t p, const double* add, const PlaneStress& ps) {
  const int comp[3] = {0, 1, 3};
  for (int c = 0; c < 3; ++c) {
    a.deps[6 * p + comp[c]] += add[c];
    a.strain[6 * p + comp[c]] += add[c];
  }
  const double zz = -ps.ratio * (add[0] + add[1]);
  a.deps[6 * p + 2] += zz;
  a.strain[6 * p + 2] += zz;
}

// Wave speed of the membrane's stiffest mode, the in-plane dilatation of
// modulus E/(1-nu); 0 when the row gives none.
inline double membrane_wave_speed(const double* row) {
  if (row == nullptr || !(row[0] > 0.0) || !(row[1] > 0.0) || !(row[2] < 1.0)) return 0.0;
  return std::sqrt(row[1] / ((1.0 - row[2]) * row[0]));
}

// Rigid or eroded elements take no part in a pass.
inline bool skipped(const ShellArrays& a, int64_t e) {
  if (a.fail != nullptr && a.fail[e] == 1) return true;
  seg::Materials m;
  m.part_matid = a.part_matid;
  m.mat_type = a.mat_type;
  return seg::part_type(m, a.pid[e]) == 4;
}

// Face area of element e through its generic shell index; 0 when absent.
inline double face_area(const ShellArrays& a, int64_t e) {
  if (a.shell_face == nullptr || a.face_area == nullptr || a.to_shell == nullptr) return 0.0;
  const int32_t fc = a.shell_face[a.to_shell[e] - 1];
  return fc >= 1 && fc <= iglobal(w::face_count) ? a.face_area[fc - 1] : 0.0;
}

// Shared edge moments. Two deformable shells on an edge each take half of
// their relative rotation as their own rotation increment, so the work of the
// step on that edge is the mean of their two moments (each work-conjugate to
// its rotation increment) times the sum of their rotations: each applies that
// mean to its own rotation. The store keeps per edge the sum of the moments
// fed, signed by the direction in which each shell runs the edge, and their
// number; two shells running the edge in opposite directions face the same
// way, and a moment of the same sense then enters with opposite signs. A third
// word, written by the hinge angle pass, is 1 where the edge's rotation
// increments are measured (two or more shells, or one on a symmetry plane)
// and 0 on a free edge, whose moments then do no work and give no force.
inline void feed_edge_moment(const ShellArrays& a, int64_t slot, double m) {
  if (a.edge == nullptr || a.edge_mbend == nullptr) return;
  const int32_t en = a.edge[slot];
  const int64_t idx = en < 0 ? -int64_t{en} : en;
  if (idx < 1 || idx > a.edges) return;
  a.edge_mbend[3 * (idx - 1)] += en > 0 ? m : -m;
  a.edge_mbend[3 * (idx - 1) + 1] += 1.0;
}
// The moment a shell applies to its own rotation about an edge, none on a
// free edge. Where Q >= 2 deformable shells fed the edge, each one's rotation
// increment is half its rotation against the mean of the others, so the work
// of the step on the edge is sum_j m_j (r_j - mean_{k != j} r_k) / 2 (r the
// rotations, m the moments fed, both in the sense of shell j): shell j's
// rotation then carries (m_j - mean_{k != j} m_k) / 2, the mean of its own
// and its neighbour's moment when two shells meet. With fewer shells fed
// (the others rigid or not feeding) its own.
inline double hinge_moment(const ShellArrays& a, int64_t slot, double own) {
  if (a.edge == nullptr || a.edge_mbend == nullptr) return own;
  const int32_t en = a.edge[slot];
  const int64_t idx = en < 0 ? -int64_t{en} : en;
  if (idx < 1 || idx > a.edges) return own;
  const double* w = a.edge_mbend + 3 * (idx - 1);
  if (w[2] == 0.0) return 0.0;
  if (!(w[1] >= 2.0)) return own;
  const double sum = en > 0 ? w[0] : -w[0];
  if (w[1] == 2.0) return own - 0.5 * sum;
  return 0.5 * (own - (sum - own) / (w[1] - 1.0));
}

// Node, material, part, face and edge-moment tables shared by both shell kinds.
void shell_tables(ShellArrays& a);

// Erosion on a small step, part records, pass minimum, mass scaling and the
// effective step rglobal(w::dt_critical) of shell element e with step dte.
void shell_step_bookkeeping(const ShellArrays& a, int64_t e, int32_t family, double dte, double& dt_min,
                            int32_t& elem_min, int32_t& family_min);

}  // namespace shell

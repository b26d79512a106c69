// Integration-point energies, element elastic energy, part sums, chemical
// energy and the energy balance with its rows in part.out and energy.out.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "solver/bc/bc_temperature.h"
#include "solver/materials/init_functions.h"
#include "solver/thermal/thermal.h"
#include "solver/bc/added_mass.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/util/curve.h"
#include "solver/rigid/rigid.h"
#include "solver/step/compute.h"
#include "solver/contact/contact.h"
#include "solver/step/compute_segments.h"
#include "solver/step/frequency_cutoff.h"
#include "solver/step/part_pieces.h"
#include "solver/step/run_health.h"
#include "solver/step/sms.h"
#include "solver/step/sms_variants.h"
#include "solver/step/balance_mass.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/shellt.h"
#include "solver/store/globals.h"
#include "solver/topology/init_solid.h"
#include "solver/topology/merge.h"
#include "solver/util/lane_transpose.h"
#include "solver/util/math.h"
#include "solver/util/stress_energy.h"

namespace {

constexpr int energy_unit = 100;
constexpr int part_unit = 106;

double& word(double* rdata, int32_t part, int32_t w) { return rdata[1000 * (int64_t{part} - 1) + w - 1]; }

// a / b, 0 for a zero divisor.
double ratio(double a, double b) { return b != 0.0 ? a / b : 0.0; }

// s:s/(4G) of a stress.
[[gnu::always_inline]] inline double w_dev(const double* s, double g) { return stress_energy::deviatoric(s, g); }
[[gnu::always_inline]] inline double w_vol(const double* s, double k) { return stress_energy::volumetric(s, k); }
// Deviatoric plus volumetric energy density of a stress.
double w_stress(const double* s, double g, double k) { return w_dev(s, g) + w_vol(s, k); }
// Elastic model energy density of a strain (engineering shears): the
// effective deviatoric strain of the tensor, shears halved, as the
// material's stiffening reads it.
double w_elastic(const double* e, double g, double k, double p7, double p8) {
  const double ev = e[0] + e[1] + e[2];
  double d[6] = {e[0] - ev / 3.0, e[1] - ev / 3.0, e[2] - ev / 3.0, 0.5 * e[3], 0.5 * e[4], 0.5 * e[5]};
  const double eb = eff_strain_rate(d);
  return 3.0 * g * eb * eb * (0.5 + p7 * eb / 3.0 + p8 * eb * eb / 4.0) + k * (std::exp(-ev) + ev - 1.0);
}

// Energy density of a pressure p held by the cubic law p = k1 mu + k2 mu^2 +
// k3 mu^3 of the compression mu (k1 mu in tension): the integral of the law
// up to the compression that gives p. It counts the pressure a point holds,
// so a fractured point whose volume opened without tension stores nothing.
double w_cubic_pressure(double p, double k1, double k2, double k3) {
  if (!(k1 > 0.0)) return 0.0;
  if (p <= 0.0) return p * p / (2.0 * k1);
  double mu = p / k1;
  for (int i = 0; i < 30; ++i) {
    const double f = mu * (k1 + mu * (k2 + mu * k3)) - p, df = k1 + mu * (2.0 * k2 + 3.0 * k3 * mu);
    if (!(df > 0.0)) break;
    const double next = std::max(mu - f / df, 0.5 * mu);
    if (std::abs(next - mu) <= 1e-14 * mu) {
      mu = next;
      break;
    }
    mu = next;
  }
  return std::max(0.0, mu * mu * (0.5 * k1 + mu * (k2 / 3.0 + 0.25 * k3 * mu)));
}

// Sum over eight points in order of v w_stress(s, g, k), each point's term
// formed side by side with the same operations as w_stress.
__attribute__((target_clones("avx2", "default"))) double stress_energy_points8(const double* stress,
                                                                               const double* volume, double g,
                                                                               double k) {
  double s[6][8], m[8], ss[8], dev[8] = {}, vol[8] = {};
  soa::load_lanes8(stress, s);
  for (int q = 0; q < 8; ++q) {
    m[q] = (s[0][q] + s[1][q] + s[2][q]) / 3.0;
    const double a = s[0][q] - m[q], b = s[1][q] - m[q], c = s[2][q] - m[q];
    ss[q] = a * a + b * b + c * c + 2.0 * (s[3][q] * s[3][q] + s[4][q] * s[4][q] + s[5][q] * s[5][q]);
  }
  if (g != 0.0) {
    const double g4 = 4.0 * g;
    for (int q = 0; q < 8; ++q) dev[q] = ss[q] / g4;
  }
  if (k != 0.0) {
    const double k2 = 2.0 * k;
    for (int q = 0; q < 8; ++q) vol[q] = m[q] * m[q] / k2 * (1.0 - 0.3400000035762787 * m[q] / k);
  }
  double t[8];
  for (int q = 0; q < 8; ++q) t[q] = volume[q] * (dev[q] + vol[q]);
  double e = 0.0;
  for (int q = 0; q < 8; ++q) e += t[q];
  return e;
}

// Solid families, then the triangular and the quadrilateral shells.
constexpr int32_t element_families[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 91, 92};

// Element count of a solid family or of the triangular (91) or
// quadrilateral (92) shells.
int32_t family_count(int32_t family) {
  if (family == 91) return iglobal(w::shellt_count);
  if (family == 92) return iglobal(w::shellq_count);
  return is_solid_family(family) ? iglobal(family) : 0;
}

using v4d = double __attribute__((vector_size(32)));

// {p[0], p[1], p[2], p[2]}: two loads, reading no word past p[2].
[[gnu::always_inline]] inline void load3(const double* p, v4d& out) {
  using v2 = double __attribute__((vector_size(16)));
  v2 lo, hi = {p[2], p[2]};
  __builtin_memcpy(&lo, p, sizeof lo);
  out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
}

// Mass, kinetic energy, momentum, first and second moments of node slots
// summed into a part record (w[k] is word k). Related words are summed side
// by side in vector lanes (acc: the words {10, 11, 13, 14}, 15-17, 25-27,
// 20-22, 28-30, 31-33, 34-36), each word node by node in order with the same
// operations as one at a time.
[[gnu::always_inline]] inline void slots_load(const double* w, v4d (&acc)[7]) {
  acc[0] = v4d{w[10], w[11], w[13], w[14]};
  for (int j = 0; j < 6; ++j) {
    static constexpr int first[6] = {15, 25, 20, 28, 31, 34};
    acc[j + 1] = v4d{w[first[j]], w[first[j] + 1], w[first[j] + 2], 0.0};
  }
}

[[gnu::always_inline]] inline void slots_store(double* w, const v4d (&acc)[7]) {
  w[10] = acc[0][0], w[11] = acc[0][1], w[13] = acc[0][2], w[14] = acc[0][3];
  for (int j = 0; j < 6; ++j) {
    static constexpr int first[6] = {15, 25, 20, 28, 31, 34};
    for (int d = 0; d < 3; ++d) w[first[j] + d] = acc[j + 1][d];
  }
}

// The kinetic energy lanes pair the velocities v with those of u (the
// velocities of the step after v for the kinetic energy of the whole step,
// or v itself).
[[gnu::always_inline]] inline void slots_add(v4d (&acc)[7], const int32_t* nodes, int32_t nn, const double* m,
                                             const double* a, const double* v, const double* u, const double* x) {
  using v4 = v4d;
  v4 mass = acc[0], mom = acc[1], momt = acc[2], first = acc[3], ang = acc[4], diag = acc[5], off = acc[6];
  const v4 half = {1.0, 1.0, 0.5, 0.5};
  for (int32_t k = 0; k < nn; ++k) {
    const double* vi = v + 3 * (int64_t{nodes[k]} - 1);
    const double* ui = u + 3 * (int64_t{nodes[k]} - 1);
    const double* xi = x + 3 * (int64_t{nodes[k]} - 1);
    // Lane 3 only carries a copy along (never stored).
    v4 vv, uu, xx;
    load3(vi, vv);
    load3(ui, uu);
    load3(xi, xx);
    const v4 sq = vv * uu;
    const double v2 = sq[0] + sq[1] + sq[2], mk = m[k], ak = a[k];
    // {m, a, 0.5 m v2, 0.5 a v2}
    mass += (v4{mk, ak, mk, ak} * half) * v4{1.0, 1.0, v2, v2};
    mom += mk * vv;
    const double mt = mk + ak;
    momt += mt * vv;
    first += mt * xx;
    // x cross v from the cyclic shifts of both.
    const v4 x1 = __builtin_shufflevector(xx, xx, 1, 2, 0, 3), x2 = __builtin_shufflevector(xx, xx, 2, 0, 1, 3);
    const v4 v1 = __builtin_shufflevector(vv, vv, 1, 2, 0, 3), v2s = __builtin_shufflevector(vv, vv, 2, 0, 1, 3);
    ang += mk * (x1 * v2s - x2 * v1);
    // Second moments: x1^2 + x2^2 and alike; products x0 x1, x1 x2, x2 x0.
    diag += mk * (x1 * x1 + x2 * x2);
    off -= mk * xx * x1;
  }
  acc[0] = mass, acc[1] = mom, acc[2] = momt, acc[3] = first, acc[4] = ang, acc[5] = diag, acc[6] = off;
}

// The node slots of one element with node masses m and added masses a.
__attribute__((target_clones("avx2", "default"))) void add_node_slots(double* w, const int32_t* nodes, int32_t nn,
                                                                      const double* m, const double* a, const double* v,
                                                                      const double* u, const double* x) {
  v4d acc[7];
  slots_load(w, acc);
  slots_add(acc, nodes, nn, m, a, v, u, x);
  slots_store(w, acc);
}

// The node slots of the elements e0 ... e1 - 1 (from 0) of one part, one after
// the other; node j of element e has the mass share[j] emass[e] and the added
// mass of element_node_mass (from the element's mass-scale value).
__attribute__((target_clones("avx2", "default"))) void add_node_slots_run(
    double* w, const int32_t* node, int32_t nn, int32_t e0, int32_t e1, const double* share, const double* emass,
    const double* mscale, int64_t mscale_count, const double* v, const double* u, const double* x) {
  v4d acc[7];
  slots_load(w, acc);
  double m[64], a[64];
  for (int32_t e = e0; e < e1; ++e) {
    const double mass = emass[e];
    const double scale = 2 * (int64_t{e} + 1) <= mscale_count ? mscale[2 * int64_t{e}] : 1.0;
    const double added = std::max(scale, 1.0) - 1.0;
    for (int32_t k = 0; k < nn; ++k) {
      m[k] = share[k] * mass;
      a[k] = m[k] * added;
    }
    slots_add(acc, node + int64_t{nn} * e, nn, m, a, v, u, x);
  }
  slots_store(w, acc);
}

// The node slots of one element with selective mass scaling: the kinetic
// energy of its added-mass matrix in word 14, no angular momentum or
// inertia.
void add_sms_node_slots(double* w, int32_t e, int32_t f, const double* m, const double* a, const double* v,
                        const double* u, const double* x, const int32_t* jcon1) {
  static thread_local float M[64 * 64], A[64 * 64];
  int32_t nodes[64];
  double r = rms_factor(e, f);
  const double factor = sms_factor(e, f), scaled = factor * sms_applied_scale(e, f);
  sms_element_terms(e, f, scaled, r, 1.0, 0.0, nodes, M);
  const int32_t nn = sms_family_nodes(f);
  // The plain added mass (R - 1) m w_i / max(1, s) of a rotational factor R
  // above 1 is the set-up one: raising the applied scale adds couplings only,
  // so the diagonal keeps the element's own factor s.
  const float keep = static_cast<float>(std::max(1.0, scaled) / std::max(1.0, factor));
  // Each coupling adds inertia to the relative motion of its two nodes; the
  // diagonal term is plain added mass.
  for (int32_t l = 0; l < nn; ++l) {
    M[64 * l + l] *= keep;
    float diag = 0.0f;
    for (int32_t j = 0; j < nn; ++j) {
      A[64 * j + l] = -M[64 * j + l];
      diag += M[64 * j + l];
    }
    A[64 * l + l] = diag;
  }
  if (jcon1 != nullptr)
    for (int32_t l = 0; l < nn; ++l) {
      const int32_t n = nodes[l];
      if (jcon1[2 * n] <= jcon1[2 * (n - 1)]) continue;
      for (int32_t j = 0; j < nn; ++j)
        if (j != l) A[64 * j + l] = A[64 * l + j] = 0.0f;
    }
  for (int32_t l = 0; l < nn; ++l) {
    const double* vl = v + 3 * (int64_t{nodes[l]} - 1);
    const double* ul = u + 3 * (int64_t{nodes[l]} - 1);
    const double* xl = x + 3 * (int64_t{nodes[l]} - 1);
    double P[3] = {0.0, 0.0, 0.0};
    for (int32_t j = 0; j < nn; ++j) {
      const double* uj = u + 3 * (int64_t{nodes[j]} - 1);
      const double aj = A[64 * j + l];
      for (int d = 0; d < 3; ++d) P[d] += aj * uj[d];
    }
    w[10] += m[l];
    w[11] += a[l];
    w[13] += 0.5 * m[l] * dot(vl, ul);
    w[14] += 0.5 * dot(vl, P);
    for (int d = 0; d < 3; ++d) {
      w[15 + d] += m[l] * vl[d];
      w[25 + d] += (m[l] + a[l]) * vl[d];
      w[20 + d] += (m[l] + a[l]) * xl[d];
    }
  }
}

}  // namespace

namespace {

// Point data of one element read through the store's accessors into the
// caller's buffers.
struct StorePoints {
  static constexpr bool in_place = false;
  int32_t element, family;
  const double* stress(int32_t q, double* s) const {
    get_stress_tensor(element, family, q, s);
    return s;
  }
  const double* strain(int32_t q, double* e) const {
    get_strain_tensor(element, family, q, e);
    return e;
  }
  double volume(int32_t q) const { return ip_volume(element, family, q); }
  const float* energies(float (&eint)[64]) const {
    std::fill_n(eint, 64, 0.0f);
    get_element_internal_energy(element, family, eint);
    return eint;
  }
};

// Point data of one solid element read in place from its family's arrays
// (their lengths checked once for the family).
struct ArrayPoints {
  static constexpr bool in_place = true;
  int32_t element, family;
  const double *stress0, *strain0, *volume0;
  const float* eint0;
  const double* stress(int32_t q, double*) const { return stress0 + 6 * (q - 1); }
  const double* strain(int32_t q, double*) const { return strain0 + 6 * (q - 1); }
  double volume(int32_t q) const { return volume0[q - 1]; }
  const float* energies(float (&)[64]) const { return eint0; }
};

// An elastic material (type 1, record p 1-based) whose thermal card expands
// it: its points' energies also hold the expansion work of the heat and what
// the element's damping made of it, so its elastic energy is that of its
// stress and the rest is booked as internal work.
bool heat_expanded_elastic(const double* p) { return p[71] != 0.0 || p[77] != 0.0; }

// Elastic energy of one element of material type `type` (record p, 1-based)
// from its points in order.
template <class Points>
double element_elastic_energy(const Points& pts, int32_t type, const double* p, int32_t P, bool with_eos) {
  const int32_t element = pts.element, family = pts.family;
  const double g = p[197], k = p[198];
  float ebuf[64];
  const float* eint = pts.energies(ebuf);
  double e = 0.0;
  if constexpr (Points::in_place)
    if (type == 1 && p[9] == 0.0 && !heat_expanded_elastic(p)) {
      // The points' own energies, in order.
      for (int32_t q = 0; q < P; ++q) e += eint[q];
      return e;
    }
  for (int32_t q = 1; q <= P; ++q) {
    double sbuf[6], epsbuf[6];
    const double* s = pts.stress(q, sbuf);
    const double* eps = pts.strain(q, epsbuf);
    const double v = pts.volume(q);
    const double ei = eint[q - 1];
    const double sm = (s[0] + s[1] + s[2]) / 3.0, ev = eps[0] + eps[1] + eps[2];
    auto sv = [&](int32_t i) {
      double value = 0.0;
      get_history_variable(element, family, q, i, value);
      return value;
    };
    switch (type) {
    case 1:
      if (p[9] != 0.0) {
        if (heat_expanded_elastic(p)) {
          // The strain law of the mechanical strain: the total strain less
          // the expansion of the point's temperature (state variable 7) from
          // the reference, as the material's update takes it.
          const double third = p[71] * (sv(7) - p[75]) / 3.0;
          const double m[6] = {eps[0] - third, eps[1] - third, eps[2] - third, eps[3], eps[4], eps[5]};
          e += v * w_elastic(m, g, k, p[7], p[8]);
        } else {
          e += v * w_elastic(eps, g, k, p[7], p[8]);
        }
      } else if (heat_expanded_elastic(p)) e += v * (w_dev(s, g) + ratio(sm * sm, 2.0 * k));
      else e += ei;
      break;
    case 8: e += v * ratio(sm * sm, 2.0 * k); break;
    case 9: {
      if (sv(7) == 1.0 || sv(8) == 1.0 || sv(9) == 1.0 || sv(10) == 1.0) break;
      if (p[7] == 0.0) {
        e += ei;
        break;
      }
      double dir[9], half[6] = {eps[0], eps[1], eps[2], 0.5 * eps[3], 0.5 * eps[4], 0.5 * eps[5]}, t[6];
      get_history_variable_range(element, family, q, 11, 19, dir);
      transform_tensor2(half, dir, t, 1);
      e += v * (0.5 * (t[0] * (p[24] * t[0] + p[26] * t[1] + p[26] * t[2]) +
                       t[1] * (p[26] * t[0] + p[25] * t[1] + p[27] * t[2]) +
                       t[2] * (p[26] * t[0] + p[27] * t[1] + p[25] * t[2])) +
                p[28] * t[3] * t[3] + p[29] * t[4] * t[4] + p[28] * t[5] * t[5]);
      break;
    }
    case 20: {
      double w = ratio(sm * sm, 2.0 * p[20]);
      if (!(p[21] == 0.0 && p[22] == 0.0) && sm < 0.0)
        w = p[20] * ev * ev / 2.0 + p[21] * ev * ev * ev / 3.0 + p[22] * ev * ev * ev * ev / 4.0;
      e += v * (w_dev(s, g) + w);
      break;
    }
    case 21: e += v * (w_dev(s, g) + ratio(sm * sm, 2.0 * p[22])); break;
    case 23: e += 0.5 * v * dot6(s, eps); break;
    case 26: e += v * sv(11); break;
    case 28: e += ei - sv(61); break;
    case 30:
    case 35: e += ei; break;
    // The ceramics: the deviator and the pressure the point holds, without
    // the artificial viscous pressure of type 73 and, under compression,
    // without the bulking pressure of type 31 (turned from plastic flow into
    // dilatation, not stored by the compression).
    case 31: {
      const double held = -sm, bulking = p[15] * sv(2);
      e += v * (w_dev(s, g) + w_cubic_pressure(held > 0.0 ? std::max(held - bulking, 0.0) : held, p[15], p[16], p[17]));
      break;
    }
    case 32: e += v * sv(20); break;
    case 34: {
      double back[6], r[6];
      get_history_variable_range(element, family, q, 13, 18, back);
      for (int i = 0; i < 6; ++i) r[i] = s[i] - back[i];
      const double d = ratio(sv(2), p[11]), rm = (r[0] + r[1] + r[2]) / 3.0;
      e += v * (w_dev(r, g) + ratio(rm * rm, 2.0 * ((1.0 - d) * p[7] + d * p[8])));
      break;
    }
    case 40:
    case 63: e += sv(6); break;
    case 43: e += ei - sv(10); break;
    case 44: e += ei - sv(2); break;
    case 45: e += ei - sv(7); break;
    case 46: {
      const double d = sv(2);
      const double u = d < 1.0 ? ratio(4.0 * w_dev(s, g) * g, 4.0 * (1.0 - d) * g) + ratio(sv(5), sv(9)) : 0.0;
      e += v * (u + ratio(sv(6), sv(10))) - p[39] * sv(11);
      break;
    }
    case 48: {
      double young = p[2], nu = p[3];
      if (const int32_t c = static_cast<int32_t>(std::lround(p[33])); c != 0) load_curve(c, sv(5), young);
      if (const int32_t c = static_cast<int32_t>(std::lround(p[34])); c != 0) load_curve(c, sv(5), nu);
      const double g2 = ratio(young, 2.0 * (1.0 + nu)), k2 = ratio(young, 3.0 * (1.0 - 2.0 * nu));
      e += std::max(0.0, v * (w_dev(s, g2) + ratio(sm * sm, 2.0 * k2)));
      break;
    }
    // Modified Cam clay: the bulk modulus follows the pressure,
    // K = max(K_min, (1 + e) P / kappa), and the shear modulus follows K. The
    // volumetric energy is the integral of P over the elastic compression
    // dP / K: P^2 / (2 K_min) up to P* = K_min kappa / (1 + e), then
    // kappa / (1 + e) for every further unit of pressure; the deviator's at
    // the shear modulus of the pressure it holds.
    case 49: {
      const double kmin = p[11], kappa = p[9], nu = p[3], held = std::max(-sm, 0.0), vr = 1.0 + sv(7);
      if (!(kmin > 0.0)) break;
      const double slope = kappa > 0.0 && vr > 0.0 ? kappa / vr : 0.0, knee = kmin * slope;
      const double wv = slope > 0.0 && held > knee ? knee * knee / (2.0 * kmin) + slope * (held - knee)
                                                   : held * held / (2.0 * kmin);
      const double kp = slope > 0.0 ? std::max(kmin, held / slope) : kmin;
      e += v * (w_dev(s, 3.0 * (1.0 - 2.0 * nu) * kp / (2.0 * (1.0 + nu))) + wv);
      break;
    }
    case 53: e += std::max(0.0, v * (ratio(sm * sm, 2.0 * p[15]) + w_dev(s, g))); break;
    case 62: e += v * sv(6); break;
    // The strain energy of the point's deformation per initial volume.
    case 65: {
      double fm[9], fv[9];
      get_deformation_gradient(element, family, q, fm);
      function_hyper_volume_f(fm, eps, fv);
      e += ip_initial_volume(element, family, q) * function_hyper_energy(fv, p + 1);
      break;
    }
    case 67: e += ei - sv(1); break;
    case 68: {
      const double ref = sv(14), burnt = sv(10);
      if (!(v <= ref || burnt <= 0.0) || v == 0.0 || p[8] == 0.0) break;
      const double r = ref / v;
      const int32_t n = static_cast<int32_t>(std::lround(p[8]));
      e += ((1.0 - burnt) * k / p[8]) * ((std::pow(r, n) - 1.0) / p[8] - std::log(r)) * v;
      break;
    }
    case 71:
    case 72: e += v * sv(8); break;
    case 73: e += v * (w_dev(s, g) + w_cubic_pressure(-sm - sv(4), p[7], p[8], p[9])); break;
    default:
      if constexpr (Points::in_place)
        if (!with_eos && P == 8) return stress_energy_points8(pts.stress0, pts.volume0, g, k);
      if (with_eos) e += v * w_dev(s, g) + eos_energy(element, family, q);
      else e += v * w_stress(s, g, k);
      break;
    }
  }
  return e;
}

// Material record of a material type with an elastic energy (1-based words),
// nullptr for none.
const double* energy_record(int32_t type, int32_t mat) {
  if (type == 4 || type == 39 || mat < 1) return nullptr;
  return db_span(ip_mat_parm, 200 * (int64_t{mat} - 1) + 1, 200) - 1;
}

// Whether element_elastic_energy reads the strain of a material type's
// points (its strain law or its volumetric strain).
bool energy_reads_strain(int32_t type) {
  return type == 1 || type == 9 || type == 20 || type == 23 || type == 65;
}

// Whether element_elastic_energy of a material type reads only the points'
// own arrays (stress, strain, volume, energies) and its record: no state
// variables, curves or equation of state.
bool energy_from_points(int32_t type, const double* rec, bool with_eos) {
  switch (type) {
    // The strain law of a heated point reads its temperature.
    case 1: return rec == nullptr || rec[9] == 0.0 || !heat_expanded_elastic(rec);
    case 8: case 20: case 21: case 23: case 30: case 35: case 53: return true;
    case 9: case 26: case 28: case 31: case 32: case 34: case 40: case 43: case 44: case 45: case 46: case 48: case 49:
    case 62: case 63: case 65: case 67: case 68: case 71: case 72: case 73: return false;
    default: return !with_eos;
  }
}

// Elastic energy of the intact elements of solid family f onto their parts'
// word 24, element by element in order, reading the points in place.
void add_solid_elastic_energies(int32_t f, double* rdata, int32_t parts) {
  const int32_t count = iglobal(f), P = element_nip(f);
  if (count <= 0) return;
  const int64_t n = int64_t{count} * P;
  const int32_t* fail = seg::optional(seg::fam_fail[f], count);
  const int32_t* pid = seg::optional(seg::fam_pid[f], count);
  // Stress and strain held elsewhere come only when an element reads them
  // (elastic points without a strain law take their own energies).
  const double *stress = nullptr, *strain = nullptr;
  {
    const db_held::Bypass bypass;
    stress = seg::optional(seg::fam_stress[f], 6 * n);
    strain = seg::optional(seg::fam_strain[f], 6 * n);
  }
  bool stress_read = false, strain_read = false;
  const double* volume = seg::optional(seg::fam_volume[f], n);
  const float* eint = seg::optional(seg::fam_eint[f], n);
  if (!fail || !pid || !stress || !strain || !volume || !eint || P < 1 || P > 64) {
    // Short arrays: the accessors report the fault as before.
    for (int32_t e = 1; e <= count; ++e)
      if (element_fail(e, f) != 1) {
        const int32_t p = element_pid(e, f);
        if (p >= 1 && p <= parts) word(rdata, p, 24) += elastic_energy(e, f);
      }
    return;
  }
  // Material, record and equation of state of the last part seen.
  int32_t last = 0, type = 0;
  const double* rec = nullptr;
  bool with_eos = false;
  // Johnson-Cook elements (the stress form of the energy) take the engine's
  // energies of their stress while the engine holds it: the same operations
  // on the same stress and volumes.
  const double* engine = nullptr;
  bool from_engine = false;
  // The elements' energies are formed in pieces and added onto their parts
  // in element order when every part's energy reads the points' own arrays
  // alone (no state variables, curves or equation of state): the parts'
  // materials are looked up first, element by element, as below.
  struct Run {
    int32_t first, type;
    const double* rec;
    bool with_eos, from_engine;
  };
  // Takes part p, first met at element e: its material, energy record and
  // equation of state, the engine's energies where they serve, and the
  // family's stresses (and strains) back from the engine once.
  auto take_part = [&](int32_t e, int32_t p) {
    const int32_t mat = part_mid(p);
    type = mat >= 1 ? mat_type(mat) : 0;
    rec = energy_record(type, mat);
    with_eos = element_eos(e, f) != 0;
    last = p;
    from_engine = false;
    if (rec != nullptr && type == 2 && !with_eos && !stress_read) {
      if (engine == nullptr) engine = engine_stress_energies(f);
      from_engine = engine != nullptr;
    }
    if (rec != nullptr && !(type == 1 && rec[9] == 0.0 && !heat_expanded_elastic(rec)) && !from_engine) {
      if (!stress_read) db_held::take(3, seg::fam_stress[f].first);
      if (!strain_read && energy_reads_strain(type)) {
        db_held::take(3, seg::fam_strain[f].first);
        strain_read = true;
      }
      stress_read = true;
    }
  };
  static std::vector<Run> runs;
  static std::vector<double> energies;
  // Elements whose energy goes onto their part (1), in element order.
  static std::vector<unsigned char> adds;
  // The intact elements where the part changes from the intact element
  // before, found in one pass.
  static std::vector<int32_t> changes;
  changes.clear();
  for (int32_t e = 1, seen = 0; e <= count; ++e) {
    const int32_t p = pid[e - 1];
    if (fail[e - 1] == 1 || p < 1 || p > parts || p == seen) continue;
    seen = p;
    changes.push_back(e);
  }
  runs.clear();
  bool in_pieces = true;
  for (const int32_t e : changes) {
    const int32_t p = pid[e - 1];
    const int32_t mat = part_mid(p);
    const int32_t t = mat >= 1 ? mat_type(mat) : 0;
    const double* r = energy_record(t, mat);
    in_pieces = r == nullptr || energy_from_points(t, r, element_eos(e, f) != 0);
    if (!in_pieces) break;
  }
  if (in_pieces) {
    for (const int32_t e : changes) {
      take_part(e, pid[e - 1]);
      runs.push_back({e, type, rec, with_eos, from_engine});
    }
    energies.resize(static_cast<std::size_t>(count));
    adds.resize(static_cast<std::size_t>(count));
    output_pieces::run(count, part_pieces::kElements, [&](int64_t first, int64_t last_e) {
      // The run of the piece's first element, then on element by element.
      std::size_t r = static_cast<std::size_t>(
          std::upper_bound(runs.begin(), runs.end(), static_cast<int32_t>(first) + 1,
                           [](int32_t e, const Run& run) { return e < run.first; }) - runs.begin());
      for (int32_t e = static_cast<int32_t>(first) + 1; e <= last_e; ++e) {
        while (r < runs.size() && runs[r].first <= e) ++r;
        const int32_t p = pid[e - 1];
        const bool add = r > 0 && fail[e - 1] != 1 && p >= 1 && p <= parts && runs[r - 1].rec != nullptr;
        adds[static_cast<std::size_t>(e - 1)] = add ? 1 : 0;
        if (!add) continue;
        const Run& run = runs[r - 1];
        if (run.from_engine) {
          energies[static_cast<std::size_t>(e - 1)] = engine[e - 1];
          continue;
        }
        const int64_t k = int64_t{e - 1} * P;
        const ArrayPoints pts{e, f, stress + 6 * k, strain + 6 * k, volume + k, eint + k};
        energies[static_cast<std::size_t>(e - 1)] = element_elastic_energy(pts, run.type, run.rec, P, run.with_eos);
      }
    });
    // Onto the parts in element order, each part's sum held in a register
    // while its elements follow one another: the same additions in the same
    // order as one at a time onto the record.
    int32_t part = 0;
    double sum = 0.0;
    for (int32_t e = 1; e <= count; ++e) {
      if (adds[static_cast<std::size_t>(e - 1)] == 0) continue;
      const int32_t p = pid[e - 1];
      if (p != part) {
        if (part != 0) word(rdata, part, 24) = sum;
        part = p;
        sum = word(rdata, p, 24);
      }
      sum += energies[static_cast<std::size_t>(e - 1)];
    }
    if (part != 0) word(rdata, part, 24) = sum;
    return;
  }
  // Element by element on this thread.
  for (int32_t e = 1; e <= count; ++e) {
    if (fail[e - 1] == 1) continue;
    const int32_t p = pid[e - 1];
    if (p < 1 || p > parts) continue;
    if (p != last) {
      take_part(e, p);
    }
    if (rec == nullptr) continue;
    if (from_engine) {
      word(rdata, p, 24) += engine[e - 1];
      continue;
    }
    const int64_t k = int64_t{e - 1} * P;
    const ArrayPoints pts{e, f, stress + 6 * k, strain + 6 * k, volume + k, eint + k};
    word(rdata, p, 24) += element_elastic_energy(pts, type, rec, P, with_eos);
  }
}

}  // namespace

double stress_form_elastic_energy(const double* stress, const double* volume, int32_t P, double g, double k) {
  if (P < 1 || P > 64) return 0.0;
  double record[200] = {};
  record[197] = g;
  record[198] = k;
  static const float eint[64] = {};
  return element_elastic_energy(ArrayPoints{1, 2, stress, stress, volume, eint}, 2, record, P, false);
}

double elastic_energy(int32_t element, int32_t family) {
  if (!is_solid_family(family) && family != 92) return 0.0;
  const int32_t type = element_mat_type(element, family);
  const double* p = energy_record(type, element_mat_id(element, family));
  if (p == nullptr) return 0.0;
  return element_elastic_energy(StorePoints{element, family}, type, p, element_nip(family),
                                element_eos(element, family) != 0);
}

// The fifteen points of a triangular shell: a membrane part from the mean of
// the mid-layer points 7 to 9 and a bending part from each point's departure
// from it (the point volumes add up to twice the element volume).
double elastic_energy_shellt(int32_t element) {
  constexpr int32_t family = 91, P = 15;
  const int32_t type = element_mat_type(element, family);
  if (type == 4) return 0.0;
  const int32_t mat = element_mat_id(element, family);
  if (mat < 1) return 0.0;
  const double* p = db_span(ip_mat_parm, 200 * (int64_t{mat} - 1) + 1, 200) - 1;
  const double g = p[197], k = p[198];
  float eint[P] = {};
  get_element_internal_energy(element, family, eint);
  double e = 0.0;
  if (type == 28) {
    for (int32_t q = 1; q <= P; ++q) {
      double sv61 = 0.0;
      get_history_variable(element, family, q, 61, sv61);
      e += eint[q - 1] - ip_volume(element, family, q) * sv61;
    }
    return e;
  }
  const bool heated = type == 1 && heat_expanded_elastic(p);
  if (type == 1 && p[9] == 0.0 && !heated) {
    for (int32_t q = 0; q < P; ++q) e += eint[q];
    return e;
  }
  // Point tensors: strains for the elastic model law, stresses otherwise. A
  // heated point's strain is its mechanical strain (less the expansion of
  // its temperature, state variable 7, from the reference); a heated elastic
  // point without the law keeps the energy of its stress, as a solid's does.
  const bool strains = type == 1 && p[9] != 0.0;
  double t[P][6], mid[6] = {};
  for (int32_t q = 1; q <= P; ++q) {
    if (strains) {
      get_strain_tensor(element, family, q, t[q - 1]);
      if (heated) {
        double temperature = 0.0;
        get_history_variable(element, family, q, 7, temperature);
        const double third = p[71] * (temperature - p[75]) / 3.0;
        for (int i = 0; i < 3; ++i) t[q - 1][i] -= third;
      }
    } else {
      get_stress_tensor(element, family, q, t[q - 1]);
    }
  }
  auto w_heated = [&](const double* x) {
    const double m = (x[0] + x[1] + x[2]) / 3.0;
    return w_dev(x, g) + ratio(m * m, 2.0 * k);
  };
  auto w = [&](const double* x) {
    if (strains) return w_elastic(x, g, k, p[7], p[8]);
    return heated ? w_heated(x) : w_stress(x, g, k);
  };
  for (int i = 0; i < 6; ++i) mid[i] = (t[6][i] + t[7][i] + t[8][i]) / 3.0;
  const double membrane = w(mid);
  for (int32_t q = 1; q <= P; ++q) {
    double b[6];
    for (int i = 0; i < 6; ++i) b[i] = t[q - 1][i] - mid[i];
    e += ip_volume(element, family, q) * (0.5 * membrane + shellt_bending_energy_weight * w(b));
  }
  return e;
}

void compute_chemical_energy_by_part() {
  const int32_t parts = iglobal(w::part_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  if (rdata == nullptr) return;
  for (int32_t p = 1; p <= parts; ++p)
    for (int32_t w : {43, 44, 45, 47}) word(rdata, p, w) = 0.0;
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (element_fail(e, f) == 1) continue;
      const int32_t t = element_mat_type(e, f);
      if (t != 46 && t != 68 && t != 70 && t != 71 && t != 72) continue;
      const int32_t m = element_mat_id(e, f), p = element_pid(e, f);
      const double* P = db_span(ip_mat_parm, 200 * (int64_t{m} - 1) + 1, 200) - 1;
      for (int32_t q = 1; q <= iglobal(259 + f); ++q) {
        // Types 70 (6 states) and 71 (17) keep blocks of their own length.
        double s[15] = {};
        get_history_variable_range(e, f, q, 1, std::min(14, number_of_state_variables(t)), s + 1);
        if (t == 46) {
          word(rdata, p, 45) += (1.0 - s[2]) * P[20] * s[11];
          word(rdata, p, 47) += s[12] - s[11] * P[39];
        } else if (t == 68) {
          word(rdata, p, 43) += s[12];
          word(rdata, p, 44) += s[11];
          word(rdata, p, 45) += (1.0 - s[10]) * s[8];
        } else if (t == 70) {
          word(rdata, p, 45) += (1.0 - s[2]) * s[6] / (1.0 - P[15]);
        } else {
          word(rdata, p, 43) += s[12];
          word(rdata, p, 44) += s[13];
          word(rdata, p, 45) += s[9];
        }
      }
    }
  const double t = rglobal(w::time);
  for (int32_t p = 1; p <= parts; ++p) {
    const double C = word(rdata, p, 45), P = word(rdata, p, 64), C0 = word(rdata, p, 46);
    const double delta = std::max(t - word(rdata, p, 65), 1.0e-20);
    word(rdata, p, 64) = C;
    word(rdata, p, 65) = t;
    word(rdata, p, 66) = P > 0.0 ? (P - C) / delta : 0.0;
    if (C == C0 || P > C) word(rdata, p, 67) = 0.0;
    else if (P <= 0.0) word(rdata, p, 67) += delta;
    else if (word(rdata, p, 66) == 0.0) word(rdata, p, 67) += delta;
  }
}

namespace {

// A rigid body's inertia is that of its elements' volumes, its node masses
// lump them at the corners: the kinetic energy the body has beyond that of
// its nodes moving with it (the rigid body keeps the difference of the two
// tensors about the nodes' centre in words 63 to 68 and the shift of the
// centre in 69 to 71). Bodies whose part takes the body's own sums (given
// inertia, element-free components) have none.
double body_energy_beyond_nodes(const double* R, int32_t part) {
  if (R[60] != 0.0 || rigid_part_carries_components(part)) return 0.0;
  const double w[3] = {R[17], R[18], R[19]}, d[3] = {R[69], R[70], R[71]};
  const double K[9] = {R[63], R[66], R[68], R[66], R[64], R[67], R[68], R[67], R[65]};
  double Kw[3], wd[3];
  for (int i = 0; i < 3; ++i) Kw[i] = K[3 * i] * w[0] + K[3 * i + 1] * w[1] + K[3 * i + 2] * w[2];
  cross(w, d, wd);
  // The velocity at the nodes' centre, c - d.
  const double vp[3] = {R[23] - wd[0], R[24] - wd[1], R[25] - wd[2]};
  return R[1] * dot(vp, wd) + 0.5 * dot(w, Kw);
}

// The part sums of the nodes' velocities v, whose kinetic energies pair them
// with the velocities u (u = v: the kinetic energy of v). With kinetic_only
// the elastic energies, the rebars' sums and the bodies' own sums are left
// out (the words they fill are those of the parts' nodes alone).
void part_node_sums(const double* v, const double* u, bool kinetic_only) {
  const int32_t parts = iglobal(w::part_count);
  const int64_t n = iglobal(w::node_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  if (rdata == nullptr) return;
  const double* x = seg::need(ip_node_coord, 3 * n);
  for (int32_t p = 1; p <= parts; ++p) {
    word(rdata, p, 11) = word(rdata, p, 18);
    word(rdata, p, 10) = 0.0;
    for (int32_t w = 13; w <= 17; ++w) word(rdata, p, w) = 0.0;
    for (int32_t w = 19; w <= 36; ++w) word(rdata, p, w) = 0.0;
    for (int32_t w = 93; w <= 95; ++w) word(rdata, p, w) = 0.0;
  }
  // Elastic energy of the intact elements: solids, triangular, quadrilateral shells.
  if (!kinetic_only) {
    for (const int32_t f : element_families)
      if (is_solid_family(f)) add_solid_elastic_energies(f, rdata, parts);
      else for (int32_t e = 1; e <= family_count(f); ++e)
        if (element_fail(e, f) != 1) {
          const int32_t p = element_pid(e, f);
          if (p >= 1 && p <= parts) word(rdata, p, 24) += f == 91 ? elastic_energy_shellt(e) : elastic_energy(e, f);
        }
  }
  if (const int32_t sets = iglobal(w::rebar_set_count); sets > 0 && !kinetic_only) {
    const int32_t* ig = seg::need(ip_rebar_iglob, 100 * int64_t{sets});
    const double* rg = seg::need(ip_rebar_rglob, 100 * int64_t{sets});
    for (int32_t i = 0; i < sets; ++i) {
      const int32_t p = part_u2i(ig[100 * i], 0);
      if (p < 1 || p > parts) continue;
      const double* R = rg + 100 * i;
      word(rdata, p, 10) += R[0];
      word(rdata, p, 13) += R[1];
      word(rdata, p, 24) += R[2];
      // Internal energy: the elastic energy of the active trusses, the plastic
      // work and the energy of the trusses that failed or eroded, less the
      // energy stored by an initial state (the part's energy at the start).
      word(rdata, p, 12) = R[2] + R[3] + R[5] - R[6];
    }
    // The bars' nodes belong to no element: their motion joins their part's
    // sums as the element nodes' does (momentum, centre, angular momentum
    // and inertia), as their mass and kinetic energy do above.
    if (const int32_t bar_nodes = iglobal(w::rebar_node_count); bar_nodes > 0) {
      const int32_t* in = seg::need(ip_rebar_inode, 100 * int64_t{bar_nodes});
      const double* mass = seg::need(ip_node_mass, n);
      for (int32_t r = 0; r < bar_nodes; ++r) {
        const int32_t node = in[100 * int64_t{r} + 1], g = in[100 * int64_t{r} + 6];
        if (node < 1 || node > n || g < 1 || g > sets) continue;
        const int32_t p = part_u2i(ig[100 * (g - 1)], 0);
        if (p < 1 || p > parts) continue;
        const double m = mass[node - 1];
        const double* xi = x + 3 * (int64_t{node} - 1);
        const double* vi = v + 3 * (int64_t{node} - 1);
        double L[3];
        cross(xi, vi, L);
        for (int d = 0; d < 3; ++d) {
          word(rdata, p, 15 + d) += m * vi[d];
          word(rdata, p, 25 + d) += m * vi[d];
          word(rdata, p, 20 + d) += m * xi[d];
          word(rdata, p, 28 + d) += m * L[d];
        }
        word(rdata, p, 31) += m * (xi[1] * xi[1] + xi[2] * xi[2]);
        word(rdata, p, 32) += m * (xi[2] * xi[2] + xi[0] * xi[0]);
        word(rdata, p, 33) += m * (xi[0] * xi[0] + xi[1] * xi[1]);
        word(rdata, p, 34) -= m * xi[0] * xi[1];
        word(rdata, p, 35) -= m * xi[1] * xi[2];
        word(rdata, p, 36) -= m * xi[2] * xi[0];
      }
    }
  }
  const bool sms = sms_in_force();
  const int32_t* jcon1 = sms ? seg::optional(ip_jcon1, 2 * n + 2) : nullptr;
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f), nn = db_family_nodes[f];
    if (count <= 0) continue;
    const int32_t* node = seg::need(seg::fam_node[f], int64_t{nn} * count);
    const int32_t* pid = seg::need(seg::fam_pid[f], count);
    const int32_t* fail = seg::need(seg::fam_fail[f], count);
    // Element masses read in place (the shares of element_node_mass); short
    // arrays go through it and its checks.
    const double* emass = seg::optional(seg::fam_mass[f], count);
    const auto mscale = db_segment(seg::fam_mscale[f]);
    double share[64];
    for (int32_t k = 0; k < nn; ++k) share[k] = element_node_mass_weight(f, k + 1);
    const int32_t P = element_nip(f);
    const double* pvol = seg::optional(seg::fam_volume[f], int64_t{P} * count);
    // element_volume: the point volumes in order.
    const auto volume_of = [&](int32_t e) {
      if (pvol == nullptr) return element_volume(e, f);
      const double* r = pvol + int64_t{P} * (e - 1);
      double sum = 0.0;
      for (int32_t q = 0; q < P; ++q) sum += r[q];
      return sum;
    };
    if (!sms && emass != nullptr && pvol != nullptr) {
      // Lumped masses and point volumes read in place: the sums in pieces
      // of elements.
      part_pieces::sum(count, rdata, {10, 11, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                                      34, 35, 36, 93, 94, 95},
                       [&](part_pieces::Partials& partial, int64_t first, int64_t last) {
                         for (int32_t e = static_cast<int32_t>(first) + 1; e <= last; ++e) {
                           const int32_t p = pid[e - 1];
                           if (p < 1 || p > parts) continue;
                           double* w = partial.of(p);
                           if (fail[e - 1] != 1) {
                             // The intact elements of the part that follow, in one run.
                             int32_t end = e + 1;
                             while (end <= last && pid[end - 1] == p && fail[end - 1] != 1) ++end;
                             add_node_slots_run(w, node, nn, e - 1, end - 1, share, emass, mscale.ptr, mscale.count,
                                                v, u, x);
                             for (int32_t k = e; k < end; ++k) w[23] += volume_of(k);
                             e = end - 1;
                             continue;
                           }
                           if (std::lround(word(rdata, p, 121)) != 0 || std::lround(word(rdata, p, 131)) != 0) continue;
                           const double mass = emass[e - 1];
                           const int32_t* nodes = node + int64_t{nn} * (e - 1);
                           const bool mapped = element_erode_mapping(e, f) != 0 || word(rdata, p, 132) != 0.0;
                           for (int32_t k = 0; k < nn; ++k) {
                             const double mk = share[k] * mass;
                             const double* vi = v + 3 * (int64_t{nodes[k]} - 1);
                             if (!mapped) w[19] += 0.5 * mk * dot(vi, u + 3 * (int64_t{nodes[k]} - 1));
                             for (int d = 0; d < 3; ++d) w[93 + d] += mk * vi[d];
                           }
                         }
                       });
      continue;
    }
    double m[64], a[64];
    for (int32_t e = 1; e <= count; ++e) {
      const int32_t p = pid[e - 1];
      if (p < 1 || p > parts) continue;
      if (sms && fail[e - 1] == 1) continue;
      if (!sms && emass != nullptr && fail[e - 1] != 1) {
        // The intact elements of the part that follow, in one run.
        int32_t end = e + 1;
        while (end <= count && pid[end - 1] == p && fail[end - 1] != 1) ++end;
        add_node_slots_run(&word(rdata, p, 1) - 1, node, nn, e - 1, end - 1, share, emass, mscale.ptr, mscale.count,
                           v, u, x);
        for (int32_t k = e; k < end; ++k) word(rdata, p, 23) += volume_of(k);
        e = end - 1;
        continue;
      }
      if (emass != nullptr) {
        const double mass = emass[e - 1];
        const double scale = 2 * int64_t{e} <= mscale.count ? mscale.ptr[2 * int64_t{e} - 2] : 1.0;
        const double added = std::max(scale, 1.0) - 1.0;
        for (int32_t k = 0; k < nn; ++k) {
          m[k] = share[k] * mass;
          a[k] = m[k] * added;
        }
      } else {
        element_node_mass(e, f, m, a);
      }
      const int32_t* nodes = node + int64_t{nn} * (e - 1);
      if (sms) {
        add_sms_node_slots(&word(rdata, p, 1) - 1, e, f, m, a, v, u, x, jcon1);
        word(rdata, p, 23) += volume_of(e);
        continue;
      }
      if (fail[e - 1] == 1) {
        if (std::lround(word(rdata, p, 121)) != 0 || std::lround(word(rdata, p, 131)) != 0) continue;
        const bool mapped = element_erode_mapping(e, f) != 0 || word(rdata, p, 132) != 0.0;
        for (int32_t k = 0; k < nn; ++k) {
          const double* vi = v + 3 * (int64_t{nodes[k]} - 1);
          if (!mapped) word(rdata, p, 19) += 0.5 * m[k] * dot(vi, u + 3 * (int64_t{nodes[k]} - 1));
          for (int d = 0; d < 3; ++d) word(rdata, p, 93 + d) += m[k] * vi[d];
        }
        continue;
      }
      add_node_slots(&word(rdata, p, 1) - 1, nodes, nn, m, a, v, u, x);
      word(rdata, p, 23) += volume_of(e);
    }
  }
  // Shells, failed or not. The point volumes of a triangular shell add up to
  // twice its volume.
  for (int32_t f : {91, 92}) {
    const int32_t count = family_count(f), nn = f == 91 ? 3 : 4;
    if (count <= 0) continue;
    const int32_t* node = seg::need(f == 91 ? ip_shellt_node : ip_shellq_node, int64_t{nn} * count);
    double m[4], a[4];
    for (int32_t e = 1; e <= count; ++e) {
      const int32_t p = element_pid(e, f);
      if (p < 1 || p > parts) continue;
      element_node_mass(e, f, m, a);
      add_node_slots(&word(rdata, p, 1) - 1, node + int64_t{nn} * (e - 1), nn, m, a, v, u, x);
      word(rdata, p, 23) += (f == 91 ? 0.5 : 1.0) * element_volume(e, f);
    }
  }
  for (int32_t p = 1; p <= parts; ++p) {
    const double M = word(rdata, p, 10), Ma = word(rdata, p, 11);
    if (M == 0.0) continue;
    for (int d = 0; d < 3; ++d) {
      word(rdata, p, 15 + d) /= M;
      word(rdata, p, 20 + d) /= (M + Ma);
    }
    if (sms) continue;  // no spin from the matrix sums
    const double c[3] = {word(rdata, p, 20), word(rdata, p, 21), word(rdata, p, 22)};
    const double u[3] = {word(rdata, p, 15), word(rdata, p, 16), word(rdata, p, 17)};
    const double ixx = word(rdata, p, 31) - M * (c[1] * c[1] + c[2] * c[2]);
    if (ixx == 0.0) continue;
    const double iyy = word(rdata, p, 32) - M * (c[2] * c[2] + c[0] * c[0]);
    const double izz = word(rdata, p, 33) - M * (c[0] * c[0] + c[1] * c[1]);
    const double ixy = word(rdata, p, 34) + M * c[0] * c[1];
    const double iyz = word(rdata, p, 35) + M * c[1] * c[2];
    const double izx = word(rdata, p, 36) + M * c[2] * c[0];
    const double I[9] = {ixx, ixy, izx, ixy, iyy, iyz, izx, iyz, izz};
    double inv[9], det = 0.0, cu[3];
    inv_3x3(I, inv, det);
    cross(c, u, cu);
    const double L[3] = {word(rdata, p, 28) - M * cu[0], word(rdata, p, 29) - M * cu[1], word(rdata, p, 30) - M * cu[2]};
    for (int r = 0; r < 3; ++r) word(rdata, p, 37 + r) = inv[r] * L[0] + inv[r + 3] * L[1] + inv[r + 6] * L[2];
  }
  // Parts of rigid bodies whose mass is not that of their nodes (given by
  // an inertia command, or carrying element-free components) take the
  // body's mass, motion and kinetic energy.
  if (const int32_t bodies = iglobal(w::rigid_body_count); bodies > 0 && !kinetic_only) {
    const double* rd = seg::need(ip_rigid_rdata, 100 * int64_t{bodies});
    const int32_t* rp = seg::need(ip_rigid_pid, bodies);
    for (int32_t r = 0; r < bodies; ++r) {
      const double* R = rd + 100 * r - 1;  // R[k]: word k
      const int32_t p = rp[r];
      if ((R[60] == 0.0 && !rigid_part_carries_components(p)) || p < 1 || p > parts) continue;
      word(rdata, p, 10) = R[1];
      for (int d = 0; d < 3; ++d) {
        word(rdata, p, 15 + d) = R[5 + d];
        word(rdata, p, 20 + d) = R[2 + d];
        word(rdata, p, 25 + d) = R[1] * R[5 + d];
      }
      const double w[3] = {R[17], R[18], R[19]};
      double iw[3];
      for (int i = 0; i < 3; ++i) iw[i] = R[41 + i] * w[0] + R[44 + i] * w[1] + R[47 + i] * w[2];
      word(rdata, p, 13) = 0.5 * (R[1] * (R[23] * R[23] + R[24] * R[24] + R[25] * R[25]) + dot(w, iw));
    }
    // The other bodies of parts keep the sums of their node masses; their
    // master part's row takes what the body's own kinetic energy has beyond
    // theirs.
    for (int32_t r = 0; r < bodies; ++r)
      if (const int32_t p = rp[r]; p >= 1 && p <= parts) word(rdata, p, 13) += body_energy_beyond_nodes(rd + 100 * r - 1, p);
  }
}

}  // namespace

void compute_part_sums() {
  const double* v = seg::need(ip_node_velo, 3 * int64_t{iglobal(w::node_count)});
  part_node_sums(v, v, false);
}

namespace {

// Time at which the part sums were last formed (NaN: not yet).
double g_part_sums_time = std::numeric_limits<double>::quiet_NaN();

// Internal energy (word 12) and the mass, motion and energy sums of every
// part at the current state.
void part_sums() {
  const int32_t parts = iglobal(w::part_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  // The part's internal energy follows its elements' point energies at every
  // evaluation.
  if (rdata != nullptr) {
    for (int32_t p = 1; p <= parts; ++p) word(rdata, p, 12) = 0.0;
    for (const int32_t f : element_families) {
      const int32_t count = family_count(f), P = element_nip(f);
      if (count <= 0) continue;
      const bool shell = f > 9;
      const float* eint = seg::optional(shell ? (f == 91 ? ip_shellt_eint : ip_shellq_eint) : seg::fam_eint[f],
                                        int64_t{P} * count);
      if (eint == nullptr) continue;
      const int32_t* pid = seg::need(shell ? (f == 91 ? ip_shellt_pid : ip_shellq_pid) : seg::fam_pid[f], count);
      part_pieces::sum(count, rdata, {12}, [&](part_pieces::Partials& partial, int64_t first, int64_t last) {
        for (int64_t e = first; e < last; ++e) {
          const int32_t p = pid[e];
          if (p < 1 || p > parts) continue;
          double& sum = partial.of(p)[12];
          for (int32_t q = 0; q < P; ++q) sum += eint[int64_t{P} * e + q];
        }
      });
    }
  }
  compute_part_sums();
  g_part_sums_time = rglobal(w::time);
}

}  // namespace

void refresh_part_sums() {
  if (rglobal(w::time) != g_part_sums_time) part_sums();
}

namespace {

// The rows of energy.out and part.out of a series time wait for the
// velocity update of the step: their kinetic energies are those of the whole
// step, 1/2 m v(n-1/2).v(n+1/2), which the central difference scheme keeps
// exactly for a linear vibration (the kinetic energy of the half step before,
// 1/2 m v(n-1/2)^2, swings against the elastic energy of the whole step by
// the square of the step times the frequency). Everything else in the rows is
// as the row's pass found it: the velocities, momenta and spins of part.out
// are those of the half step before the row's time.
struct PartRow {
  int32_t part;  // index, from 1; 0 for the total row
  int32_t user_id;
  std::array<double, 29> values;
  int32_t closing;
};

// Kinetic energy words of a part record (13 physical, 14 non-physical, 19
// eroded) and the record's words the part sums write (1 to kSnapWords).
constexpr int32_t kKineticWords[3] = {13, 14, 19};
constexpr int32_t kSnapWords = 106;

struct PendingRows {
  bool due = false;
  bool energy_row = false;
  bool cleanup = false;
  double time = 0.0;
  std::vector<double> velo;    // the nodes' velocities of the row's pass
  std::vector<double> update;  // the nodes' velocities as the velocity update starts
  std::vector<double> pull;    // the forces on the nodes of rigid bodies from the nodes, not the loads
  std::vector<double> record;  // words 1 to kSnapWords of each part
  std::vector<double> rebar;   // kinetic energy of each part's rebars
  std::vector<double> beyond;  // what each part's rigid bodies have beyond their nodes' kinetic energy
  std::vector<PartRow> rows;
  PartRow total{};
  bool total_due = false;
  std::array<double, 29> energy{};
  double balance = 0.0;
  // The kinetic terms of the rows as the pass found them.
  double kinetic = 0.0, kinetic_physical = 0.0, rigid = 0.0, e_cm = 0.0, added_mass = 0.0, balance_mass = 0.0;
  double ke_phys = 0.0, ke_non = 0.0, ke_eroded = 0.0;
};
PendingRows g_pending;

void write_part_row(const PartRow& r) {
  const std::string line = korvane::fortran_write("(e13.6,i10)", g_pending.time, r.user_id) +
                           korvane::fortran_list("(4e13.6,25e13.5)", r.values) +
                           korvane::fortran_write("(i10)", r.closing);
  korvane::ascii_write_line(part_unit, line);
}

void write_pending_rows() {
  PendingRows& P = g_pending;
  P.due = false;
  for (const PartRow& r : P.rows) write_part_row(r);
  if (P.total_due) write_part_row(P.total);
  if (P.energy_row)
    korvane::ascii_write_line(energy_unit, korvane::fortran_write("(e13.6)", P.time) +
                                               korvane::fortran_list("(29e13.5)", P.energy) +
                                               korvane::fortran_write("(e15.7)", P.balance));
  P.rows.clear();
  P.update.clear();
  P.pull.clear();
  P.total_due = P.energy_row = false;
}

// A run that stops before the step's velocity update writes the rows it
// has, with the kinetic energies of the half step.
void write_pending_rows_at_stop() {
  if (g_pending.due) write_pending_rows();
}

// Rigid body records: 100 words each, reached from 1.
constexpr int32_t kBodyWords = 100;
inline const double* body_words(const double* rd, int32_t b) { return rd + int64_t{kBodyWords} * (b - 1) - 1; }

}  // namespace

void compute_energies(int32_t write_flag) {
  const int32_t parts = iglobal(w::part_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  if (iglobal(w::chemical_energy) == 1) compute_chemical_energy_by_part();
  if (iglobal(w::thermal_analysis) == 1) compute_thermal_energy_by_part();
  // The added mass moves with the velocities the parts' energies see.
  added_mass_totals();
  csup_collect_wear();
  part_sums();

  const bool at_start = rglobal(w::time) == rglobal(w::start_time);
  const bool write = write_flag == 1;
  PendingRows& pending = g_pending;
  if (write && pending.due) write_pending_rows();
  double vol = 0, mass = 0, added = 0, plastic = 0, e0_total = 0, ke_phys = 0, ke_non = 0, ke_eroded = 0,
         elastic = 0, th42 = 0, th43 = 0, w47 = 0, crack = 0, wear = 0;
  double mom_phys[3] = {}, mom[3] = {}, mom_eroded[3] = {}, cog[3] = {};
  double chemical = 0.0;
  // The powder still to burn and the afterburn energy the gas still holds.
  if (iglobal(w::powder_burn) == 1 && iglobal(w::gas_grid) > 0)
    if (const double* pb = seg::optional(ip_pburn_rdata, 2))
      if (const float* cr = seg::optional(ip_cfd_rdata, 38)) chemical = static_cast<double>(cr[37]) + pb[1];
  double mscale_max = 0.0, dt_min = 1.0e20;
  int32_t dt_id = 0;
  bool any_row = false;
  rglobal(w::internal_energy) = rglobal(w::kinetic_energy) = rglobal(w::kinetic_energy_physical) = 0.0;
  const int32_t* eptr = seg::optional(ip_part_eptr, int64_t{parts} + 1);
  const int32_t groups = iglobal(w::rebar_set_count);
  const int32_t* rebar_groups = groups > 0 ? seg::optional(ip_rebar_iglob, 100 * int64_t{groups}) : nullptr;
  auto owns_rebars = [&](int32_t user_id) {
    for (int32_t g = 0; rebar_groups != nullptr && g < groups; ++g)
      if (rebar_groups[100 * g] == user_id) return true;
    return false;
  };
  for (int32_t p = 1; p <= parts && rdata != nullptr; ++p) {
    const int32_t u = part_i2u(p);
    const double M = word(rdata, p, 10), Ma = word(rdata, p, 11);
    if (part_mid(p) == iglobal(w::material_count) + 1) continue;
    if (at_start) word(rdata, p, 46) = word(rdata, p, 45);
    word(rdata, p, 64) = word(rdata, p, 45);
    // Parts of rebar trusses own no elements of the families but count.
    if (eptr != nullptr && eptr[p] <= eptr[p - 1] && !owns_rebars(u)) continue;
    double E0;
    if (at_start) {
      word(rdata, p, 48) = word(rdata, p, 24);
      E0 = word(rdata, p, 24);
    } else {
      E0 = word(rdata, p, 48);
    }
    const int32_t type = part_mtype(p);
    const double Wp = (type == 68 || type == 71 || type == 72)
                          ? word(rdata, p, 44)
                          : word(rdata, p, 12) + word(rdata, p, 63) + E0 - word(rdata, p, 24);
    vol += word(rdata, p, 23);
    mass += M;
    added += Ma;
    plastic += Wp;
    e0_total += E0;
    for (int d = 0; d < 3; ++d) {
      mom_phys[d] += M * word(rdata, p, 15 + d);
      mom[d] += word(rdata, p, 25 + d);
      mom_eroded[d] += word(rdata, p, 93 + d);
      cog[d] += (M + Ma) * word(rdata, p, 20 + d);
    }
    ke_phys += word(rdata, p, 13);
    ke_non += word(rdata, p, 14);
    th42 += word(rdata, p, 42);
    th43 += word(rdata, p, 43);
    ke_eroded += word(rdata, p, 19);
    elastic += word(rdata, p, 24);
    chemical += word(rdata, p, 45);
    w47 += word(rdata, p, 47);
    crack += word(rdata, p, 106);
    wear += word(rdata, p, 62);
    any_row = true;
    if (write) {
      if (word(rdata, p, 51) == 0.0) word(rdata, p, 52) = 0.0;
      const float pct = static_cast<float>(Ma / std::max(M, 1.0e-20)) * 100.0f;
      const std::array<double, 29> row{word(rdata, p, 23), M, Ma, static_cast<double>(pct),
                                       static_cast<float>(word(rdata, p, 13)), static_cast<float>(word(rdata, p, 14)),
                                       static_cast<float>(word(rdata, p, 19)), static_cast<float>(word(rdata, p, 24)),
                                       static_cast<float>(Wp),
                                       static_cast<float>(word(rdata, p, 42) + word(rdata, p, 43)),
                                       static_cast<float>(word(rdata, p, 15)), static_cast<float>(word(rdata, p, 16)),
                                       static_cast<float>(word(rdata, p, 17)), static_cast<float>(word(rdata, p, 25)),
                                       static_cast<float>(word(rdata, p, 26)), static_cast<float>(word(rdata, p, 27)),
                                       static_cast<float>(word(rdata, p, 93)), static_cast<float>(word(rdata, p, 94)),
                                       static_cast<float>(word(rdata, p, 95)), word(rdata, p, 20), word(rdata, p, 21),
                                       word(rdata, p, 22), word(rdata, p, 37), word(rdata, p, 38), word(rdata, p, 39),
                                       word(rdata, p, 106), word(rdata, p, 62), word(rdata, p, 40), word(rdata, p, 52)};
      pending.rows.push_back(PartRow{p, u, row, static_cast<int32_t>(std::lround(word(rdata, p, 51)))});
    }
    if (word(rdata, p, 40) > mscale_max) mscale_max = word(rdata, p, 40);
    if (word(rdata, p, 52) > 0.0 && word(rdata, p, 52) < dt_min) {
      dt_min = word(rdata, p, 52);
      dt_id = static_cast<int32_t>(std::lround(word(rdata, p, 51)));
    }
    // The mass-scaling peaks of the part are those since its last row.
    if (write_flag != 2) word(rdata, p, 40) = word(rdata, p, 41) = 0.0;
    rglobal(w::internal_energy) += Wp;
    rglobal(w::kinetic_energy) += word(rdata, p, 13) + word(rdata, p, 14);
    rglobal(w::kinetic_energy_physical) += word(rdata, p, 13);
  }
  const double mtot = mass + rglobal(w::added_mass);
  double vmean[3], cg[3];
  for (int d = 0; d < 3; ++d) {
    vmean[d] = mom_phys[d] + rglobal(11208 + d);
    cg[d] = cog[d] + rglobal(11211 + d);
    if (mtot > 0.0) {
      vmean[d] /= mtot;
      cg[d] /= (mtot + added);
    }
  }
  if (write && any_row) {
    const float pct = static_cast<float>(added / std::max(mtot, 1.0e-20)) * 100.0f;
    const std::array<double, 29> row{vol, mtot, added, static_cast<double>(pct),
                                     ke_phys, ke_non,
                                     static_cast<float>(ke_eroded + rglobal(w::added_mass_kinetic_energy)), static_cast<float>(elastic),
                                     std::max(0.0, plastic) + rglobal(w::rebar_plastic_work), th42 + th43,
                                     static_cast<float>(vmean[0]), static_cast<float>(vmean[1]),
                                     static_cast<float>(vmean[2]), static_cast<float>(mom[0]),
                                     static_cast<float>(mom[1]), static_cast<float>(mom[2]),
                                     static_cast<float>(mom_eroded[0]), static_cast<float>(mom_eroded[1]),
                                     static_cast<float>(mom_eroded[2]), cg[0], cg[1], cg[2], 0.0, 0.0, 0.0, crack,
                                     wear, mscale_max, dt_id != 0 ? dt_min : 0.0};
    pending.total = PartRow{0, 0, row, dt_id};
    pending.total_due = true;
  }
  if (write) {
    // The row's state, for the kinetic energies of the whole step once the
    // velocity update has run.
    pending.due = true;
    pending.time = rglobal(w::time);
    const int64_t n = iglobal(w::node_count);
    const double* v = seg::need(ip_node_velo, 3 * n);
    pending.velo.assign(v, v + 3 * n);
    pending.record.resize(static_cast<size_t>(kSnapWords) * parts);
    pending.rebar.assign(static_cast<size_t>(parts), 0.0);
    for (int32_t p = 1; p <= parts && rdata != nullptr; ++p)
      std::copy_n(&word(rdata, p, 1), kSnapWords, pending.record.data() + int64_t{kSnapWords} * (p - 1));
    if (const int32_t sets = iglobal(w::rebar_set_count); sets > 0) {
      const int32_t* ig = seg::need(ip_rebar_iglob, 100 * int64_t{sets});
      const double* rg = seg::need(ip_rebar_rglob, 100 * int64_t{sets});
      for (int32_t i = 0; i < sets; ++i)
        if (const int32_t p = part_u2i(ig[100 * i], 0); p >= 1 && p <= parts) pending.rebar[p - 1] += rg[100 * i + 1];
    }
    // The bodies' own kinetic energies beyond their nodes', at the row's
    // state of the bodies (they step on before the rows are finished).
    pending.beyond.assign(static_cast<size_t>(parts), 0.0);
    if (const int32_t bodies = iglobal(w::rigid_body_count); bodies > 0) {
      const double* rd = seg::need(ip_rigid_rdata, int64_t{kBodyWords} * bodies);
      const int32_t* rp = seg::need(ip_rigid_pid, bodies);
      for (int32_t b = 1; b <= bodies; ++b)
        if (const int32_t p = rp[b - 1]; p >= 1 && p <= parts)
          pending.beyond[p - 1] += body_energy_beyond_nodes(body_words(rd, b), p);
    }
    pending.ke_phys = ke_phys;
    pending.ke_non = ke_non;
    pending.ke_eroded = ke_eroded;
    pending.kinetic = rglobal(w::kinetic_energy);
    pending.kinetic_physical = rglobal(w::kinetic_energy_physical);
    pending.rigid = rglobal(w::rigid_kinetic_energy);
    pending.added_mass = rglobal(w::added_mass_kinetic_energy);
    if (!pending.cleanup) {
      korvane::add_stop_cleanup(write_pending_rows_at_stop);
      pending.cleanup = true;
    }
  }
  rglobal(w::kinetic_energy) -= rglobal(w::rigid_kinetic_energy);
  rglobal(w::kinetic_energy_physical) -= rglobal(w::rigid_kinetic_energy);

  double e_cm = 0.0;
  if (const int64_t c = iglobal(w::contact_count); c > 0) {
    const int64_t n = iglobal(w::node_count);
    const float* a = seg::optional(ip_csup_addmass, c * n);
    const double* v = seg::optional(ip_node_velo, 3 * n);
    if (a != nullptr && v != nullptr)
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < c; ++j) e_cm += 0.5 * a[i * c + j] * dot(v + 3 * i, v + 3 * i);
  }
  double s3 = 0.0, s4 = 0.0;
  if (const double* sl = seg::optional(ip_sms_l_rdata, 100 * int64_t{iglobal(w::sms_linear_count)}))
    for (int32_t j = 0; j < iglobal(w::sms_linear_count); ++j) {
      s3 += sl[100 * j + 2];
      s4 += sl[100 * j + 3];
    }
  const double balance_mass = balance_mass_kinetic_energy();
  s3 += sms_cluster_kinetic_energy() + sms_rolling_energy_correction() + balance_mass;
  const double e_merge = merge_interface_energy();
  double e_ps = 0.0;
  if (iglobal(w::pdomain_present) == 1)
    if (const float* pd = seg::optional(ip_pdomain_rdata, 35)) e_ps = pd[34];
  // The frequency cut-off: the non-physical kinetic energy its blend holds
  // at this row's velocities, and, as its dissipated energy, what else it
  // took out of the motion of its nodes (the viscosity's work and what its
  // changing grid let go), so that the two add up to the energy the filter
  // exchanged with the rest of the model. The energy its effective mass took
  // on when it started acting under moving nodes is supplied to the model,
  // as the energy stored at the start is: it leaves the balance.
  double cut_kinetic = 0.0, cut_taken = 0.0, cut_supplied = 0.0;
  if (iglobal(w::freq_cut_count) != 0) freq_cut_energies(cut_kinetic, cut_taken, cut_supplied, write);
  const double cut_dissipated = cut_taken + cut_supplied - cut_kinetic;
  const double r = rglobal(w::internal_energy) + elastic - e0_total + rglobal(w::particle_internal_energy) + rglobal(w::rigid_kinetic_energy) + rglobal(w::particle_kinetic_energy) + rglobal(w::fracture_energy) +
                   rglobal(w::kinetic_energy) + e_cm + ke_eroded + rglobal(w::added_mass_kinetic_energy) + rglobal(w::particle_boundary_flux) + rglobal(w::damping_energy) + rglobal(w::spring_elastic_energy) +
                   rglobal(w::spring_kinetic_energy) + rglobal(w::spring_dissipated_energy) + rglobal(w::contact_elastic_energy) + rglobal(w::contact_friction_energy) + rglobal(w::contact_damping_energy) + rglobal(w::joint_elastic_energy) +
                   rglobal(w::joint_dissipated_energy) + rglobal(w::rivet_energy) + rglobal(w::particle_contact_damping_energy) + rglobal(w::particle_friction_energy) + rglobal(w::rebar_plastic_work) + s3 + s4 +
                   rglobal(w::glue_elastic_energy) + rglobal(w::glue_dissipated_energy) + rglobal(w::weld_elastic_energy) + rglobal(w::weld_dissipated_energy) - rglobal(w::external_work) + chemical +
                   w47 + rglobal(w::damper_elastic_energy) + rglobal(w::damper_dissipated_energy) + rglobal(w::gas_internal_energy) + rglobal(w::gas_kinetic_energy) + rglobal(w::gas_undetonated_energy) +
                   rglobal(w::gas_boundary_flux) + rglobal(w::gas_cooling_energy) - rglobal(w::gas_handed_energy) + cut_kinetic + cut_dissipated - cut_supplied + th43 + rglobal(w::velocity_cap_energy) +
                   e_merge + e_ps + rglobal(w::warping_energy);
  rglobal(w::energy_balance) = r;
  // Elastic energy stored at the start (a pre-stress, a point held away from
  // its reference temperature) may turn into motion as entered work does;
  // so may the energy particles carry across the domain's boundary (an
  // inflow, a prescribed particle motion).
  check_run_health(r, std::abs(rglobal(w::external_work)) + std::abs(e0_total) + std::abs(cut_supplied) + std::abs(rglobal(w::gas_handed_energy)) + initial_thermal_strain_energy() +
                         std::abs(rglobal(w::particle_boundary_flux)) +
                         initial_state_elastic_energy(),
                   ke_non + e_cm, rglobal(w::kinetic_energy));
  // Stiffness damping follows the energies of the series passes only.
  if (iglobal(w::damping_count) > 0 && write_flag != 2) {
    rglobal(w::elastic_energy_old) = rglobal(w::elastic_energy_now);
    rglobal(w::elastic_energy_now) = elastic;
    rglobal(w::elastic_energy_peak) = std::max(elastic, rglobal(w::elastic_energy_peak));
    rglobal(w::external_work_old) = rglobal(w::external_work_now);
    rglobal(w::external_work_now) = rglobal(w::external_work);
    rglobal(w::external_work_peak) = std::max(rglobal(w::external_work_peak), rglobal(w::external_work));
  }
  if (write) {
    const std::array<double, 29> row{elastic + rglobal(w::spring_elastic_energy) + rglobal(w::glue_elastic_energy) + rglobal(w::weld_elastic_energy),
                                     rglobal(w::internal_energy) + rglobal(w::spring_dissipated_energy) + rglobal(w::rebar_plastic_work),
                                     static_cast<float>(th42 + th43),
                                     static_cast<float>(chemical),
                                     rglobal(w::fracture_energy) + rglobal(w::glue_dissipated_energy),
                                     rglobal(w::rigid_kinetic_energy),
                                     rglobal(w::kinetic_energy_physical) + rglobal(w::spring_kinetic_energy),
                                     s3 + rglobal(w::kinetic_energy) + cut_kinetic - rglobal(w::kinetic_energy_physical),
                                     e_cm,
                                     ke_eroded + rglobal(w::added_mass_kinetic_energy),
                                     rglobal(w::external_work),
                                     rglobal(w::thermal_work),
                                     s4 + rglobal(w::damping_energy) + cut_dissipated + rglobal(w::velocity_cap_energy) + rglobal(w::warping_energy),
                                     rglobal(w::contact_elastic_energy),
                                     rglobal(w::contact_friction_energy) + rglobal(w::particle_friction_energy),
                                     rglobal(w::contact_damping_energy) + rglobal(w::particle_contact_damping_energy),
                                     rglobal(w::particle_internal_energy),
                                     rglobal(w::particle_kinetic_energy),
                                     rglobal(w::particle_boundary_flux),
                                     e_ps,
                                     e_merge,
                                     rglobal(w::joint_elastic_energy) + rglobal(w::damper_elastic_energy),
                                     rglobal(w::joint_dissipated_energy) + rglobal(w::damper_dissipated_energy),
                                     rglobal(w::rivet_energy) + rglobal(w::weld_dissipated_energy),
                                     rglobal(w::gas_internal_energy),
                                     rglobal(w::gas_kinetic_energy),
                                     rglobal(w::gas_undetonated_energy),
                                     rglobal(w::gas_boundary_flux),
                                     rglobal(w::gas_cooling_energy)};
    pending.energy = row;
    pending.balance = r;
    pending.energy_row = true;
    pending.e_cm = e_cm;
    pending.balance_mass = balance_mass;
  }
}

void finish_energy_rows() {
  PendingRows& P = g_pending;
  if (!P.due) return;
  const int32_t parts = iglobal(w::part_count);
  const int64_t n = iglobal(w::node_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  const double* v = seg::optional(ip_node_velo, 3 * n);
  if (rdata == nullptr || v == nullptr || P.velo.size() != static_cast<size_t>(3 * n) ||
      P.record.size() != static_cast<size_t>(kSnapWords) * parts) {
    write_pending_rows();
    return;
  }
  const double* vb = P.velo.data();
  // The kinetic energy of the whole step at the row's time t(n) pairs the
  // velocity of the half step before it, v(n-1/2), with that of the half
  // step after it as the step before would give it, v(n-1/2) + dt(n-1/2)
  // a(n): v(n+1/2) itself while the step does not change (the velocity
  // update adds c a(n), c the mean of the two steps; in the last pass the
  // step is the one that reached the end time). It is what the central
  // difference scheme keeps exactly with the elastic energy for a linear
  // vibration, also across a single change of the step (the last one, cut
  // to the end time). At the start there is no step before: the kinetic
  // energy is that of the initial velocities, 1/2 m v0^2 (the scheme starts
  // with half a step, v(1/2) = v0 + dt a0 / 2, and keeps from then on the
  // energy of a start with v0 - dt a0 / 2 paired with v(1/2): a model that
  // starts with forces out of balance, an initial stress or a temperature
  // away from the reference, has m dt^2 a0^2 / 8 less from the second row
  // on, its highest frequencies' share). The velocity a prescription sets between
  // the row and the update (a prescribed motion, a jump of the first step)
  // is no part of it: each books the work of what it sets as the change of
  // the kinetic energy of the half step, which the next row shows.
  const double c = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
  const double before = iglobal(w::last_pass) == 1 ? rglobal(w::dt) : rglobal(w::dt_old);
  const double r = c > 0.0 && std::isfinite(before / c) ? before / c : 1.0;
  const double* begin = P.update.size() == P.velo.size() ? P.update.data() : vb;
  static std::vector<double> left, right;
  left.resize(3 * static_cast<size_t>(n));
  right.resize(3 * static_cast<size_t>(n));
  for (int64_t i = 0; i < 3 * n; ++i) {
    left[i] = vb[i];
    right[i] = vb[i] + r * (v[i] - begin[i]);
  }
  // The nodes of rigid bodies keep the kinetic energy of the half step: the
  // bodies step by their own scheme, whose external work is the change of
  // that kinetic energy less the work of the nodes' forces. So do the tied
  // nodes whose masters all belong to bodies: they move with them and the
  // bodies carry their mass. The forces the nodes take from the rest of the
  // model (contact, the elements and ties of deformable parts), not the
  // loads, are paired on a body's nodes as the central difference scheme
  // pairs them (v(n-1/2) with dt(n-1/2) f / m added): the deformable side
  // pairs them so, and the energy they exchange (a contact's penalty
  // energy, the elastic energy of a part tied to the body) is then met on
  // both sides at the row's time (at an impact the forces do in a step what
  // the half step of the body alone would show a row late). What the pull
  // pairs on a body's nodes, 1/2 dt(n-1/2) v.f, is the body's: it joins the
  // body's kinetic energy, not that of deformable parts.
  const int32_t bodies = iglobal(w::rigid_body_count);
  static std::vector<double> pulled;
  pulled.assign(static_cast<size_t>(std::max(bodies, 0)), 0.0);
  if (bodies > 0)
    if (const int32_t* body = seg::optional(ip_node_rigid, n)) {
      const double* pull = P.pull.size() == 3 * static_cast<size_t>(n) ? P.pull.data() : nullptr;
      const double* mass = seg::optional(ip_node_mass, n);
      const double lead = r * c;
      auto half_step = [&](int64_t i) {
        for (int d = 0; d < 3; ++d) left[3 * i + d] = right[3 * i + d] = vb[3 * i + d];
        if (pull != nullptr && mass != nullptr && mass[i] > 0.0)
          for (int d = 0; d < 3; ++d) right[3 * i + d] += lead * pull[3 * i + d] / mass[i];
      };
      for (int64_t i = 0; i < n; ++i)
        if (body[i] != 0) {
          half_step(i);
          if (pull != nullptr && mass != nullptr && mass[i] > 0.0 && body[i] <= bodies)
            pulled[static_cast<size_t>(body[i] - 1)] += 0.5 * lead * dot(vb + 3 * i, pull + 3 * i);
        }
      const int32_t levels = iglobal(w::constraint_levels);
      const int32_t* ptr = levels > 0 ? seg::optional(ip_jcon_ptr_node, int64_t{levels} + 1) : nullptr;
      const int32_t* jcon1 = ptr != nullptr ? seg::optional(ip_jcon1, 2 * n + 2) : nullptr;
      const auto list = db_segment(ip_jcon_node);
      const auto jcon2 = db_segment(ip_jcon2);
      for (int32_t k = 0; jcon1 != nullptr && k < levels; ++k)
        for (int32_t e = ptr[k]; e < ptr[k + 1] && e <= list.count; ++e) {
          const int32_t t = list(e);
          if (t < 1 || t > n || body[t - 1] != 0) continue;
          bool all = true, some = false;
          for (int32_t q = jcon1[2 * (t - 1)]; q < jcon1[2 * t] && all && q >= 1 && q <= jcon2.count; ++q) {
            const int32_t m = jcon2(q);
            if (m == 0) continue;
            some = true;
            all = m >= 1 && m <= n && body[m - 1] != 0;
          }
          if (all && some) half_step(t - 1);
        }
    }
  const double* l = left.data();
  const double* u = right.data();
  // The parts' nodes; then every word of the records back as the row found
  // it, but the kinetic energies.
  part_node_sums(l, u, true);
  // The rebars keep the kinetic energy of their own velocities in word 13,
  // the master parts of rigid bodies what their bodies have beyond their
  // nodes (as the row found the bodies).
  const std::vector<double>& rebar = P.rebar;
  const bool beyond = P.beyond.size() == static_cast<size_t>(parts);
  static std::vector<double> kinetic;
  kinetic.resize(3 * static_cast<size_t>(parts));
  for (int32_t p = 1; p <= parts; ++p)
    for (int k = 0; k < 3; ++k) kinetic[3 * (p - 1) + k] = word(rdata, p, kKineticWords[k]);
  for (int32_t p = 1; p <= parts; ++p) {
    std::copy_n(P.record.data() + int64_t{kSnapWords} * (p - 1), kSnapWords, &word(rdata, p, 1));
    word(rdata, p, 13) = kinetic[3 * (p - 1)] + rebar[p - 1] + (beyond ? P.beyond[p - 1] : 0.0);
    word(rdata, p, 14) = kinetic[3 * (p - 1) + 1];
    word(rdata, p, 19) = kinetic[3 * (p - 1) + 2];
  }
  // The rigid bodies keep theirs (see above) with what the pull pairs on
  // their nodes; parts that take a body's motion keep the body's.
  double rigid = P.rigid;
  if (bodies > 0) {
    const double* rd = seg::need(ip_rigid_rdata, int64_t{kBodyWords} * bodies);
    const int32_t* rp = seg::need(ip_rigid_pid, bodies);
    for (int32_t b = 1; b <= bodies; ++b) {
      const double* R = body_words(rd, b);
      const int32_t p = rp[b - 1];
      rigid += pulled[static_cast<size_t>(b - 1)];
      if (p < 1 || p > parts || (R[60] == 0.0 && !rigid_part_carries_components(p))) continue;
      word(rdata, p, 13) = P.record[int64_t{kSnapWords} * (p - 1) + 12] + pulled[static_cast<size_t>(b - 1)];
    }
  }
  // The rows' kinetic energies and the balance with them.
  double d13 = 0.0, d14 = 0.0, d19 = 0.0;
  for (PartRow& row : P.rows) {
    const int32_t p = row.part;
    const double* at_row = P.record.data() + int64_t{kSnapWords} * (p - 1);
    d13 += word(rdata, p, 13) - at_row[12];
    d14 += word(rdata, p, 14) - at_row[13];
    d19 += word(rdata, p, 19) - at_row[18];
    row.values[4] = static_cast<float>(word(rdata, p, 13));
    row.values[5] = static_cast<float>(word(rdata, p, 14));
    row.values[6] = static_cast<float>(word(rdata, p, 19));
  }
  const double e_cm_before = P.e_cm;
  double e_cm = 0.0;
  if (const int64_t layers = iglobal(w::contact_count); layers > 0) {
    const float* a = seg::optional(ip_csup_addmass, layers * n);
    if (a != nullptr)
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < layers; ++j) e_cm += 0.5 * a[i * layers + j] * dot(l + 3 * i, u + 3 * i);
  }
  const double added_mass = iglobal(w::add_mass_records) > 0 ? added_mass_kinetic_energy(l, u) : P.added_mass;
  const double balance_mass = balance_mass_kinetic_energy(l, u);
  const double kinetic_all = P.kinetic + d13 + d14, kinetic_physical = P.kinetic_physical + d13;
  rglobal(w::kinetic_energy) = kinetic_all - rigid;
  rglobal(w::kinetic_energy_physical) = kinetic_physical - rigid;
  if (P.total_due) {
    P.total.values[4] = P.ke_phys + d13;
    P.total.values[5] = P.ke_non + d14;
    P.total.values[6] = static_cast<float>(P.ke_eroded + d19 + added_mass);
  }
  if (P.energy_row) {
    std::array<double, 29>& row = P.energy;
    const double s3 = row[7] - (P.kinetic - P.rigid) + (P.kinetic_physical - P.rigid) + balance_mass - P.balance_mass;
    row[5] = rigid;
    row[6] += (rglobal(w::kinetic_energy_physical) - (P.kinetic_physical - P.rigid));
    row[7] = s3 + rglobal(w::kinetic_energy) - rglobal(w::kinetic_energy_physical);
    row[8] = e_cm;
    row[9] += d19 + added_mass - P.added_mass;
    P.balance += d13 + d14 + d19 + (e_cm - e_cm_before) + (added_mass - P.added_mass) + (balance_mass - P.balance_mass);
    rglobal(w::energy_balance) = P.balance;
  }
  // The part records keep the sums of the nodes' velocities as the pass
  // formed them, which deck functions of a part's kinetic energy read.
  for (int32_t p = 1; p <= parts; ++p)
    for (const int32_t k : kKineticWords) word(rdata, p, k) = P.record[int64_t{kSnapWords} * (p - 1) + k - 1];
  const bool energy_row = P.energy_row;
  const double balance = P.balance, artificial = P.energy[7] + P.energy[8];
  write_pending_rows();
  // The balance is judged on the rows it is written with.
  if (energy_row) check_energy_balance(balance, artificial);
}

void flush_energy_rows() {
  if (g_pending.due) write_pending_rows();
}

void note_velocity_update_start() {
  PendingRows& P = g_pending;
  if (!P.due) return;
  const int64_t n = iglobal(w::node_count);
  const double* v = seg::optional(ip_node_velo, 3 * n);
  if (v == nullptr) return;
  P.update.assign(v, v + 3 * n);
  // The forces on the nodes of rigid bodies, without the loads (which the
  // position update books as external work), as the bodies took them.
  P.pull.clear();
  if (iglobal(w::rigid_body_count) > 0) {
    const int32_t* body = seg::optional(ip_node_rigid, n);
    const double* force = seg::optional(ip_node_force, 3 * n);
    const double* loads = seg::optional(ip_node_eforce, 3 * n);
    if (body == nullptr || force == nullptr) return;
    P.pull.assign(3 * static_cast<size_t>(n), 0.0);
    for (int64_t i = 0; i < n; ++i)
      if (body[i] != 0)
        for (int d = 0; d < 3; ++d) P.pull[3 * i + d] = force[3 * i + d] - (loads != nullptr ? loads[3 * i + d] : 0.0);
  }
}

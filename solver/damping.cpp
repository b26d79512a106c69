// Mass damping of nodes and stiffness damping of solid elements, per step.
#include <cmath>

#include "solver/compute.h"
#include "solver/compute_segments.h"
#include "solver/curve.h"
#include "solver/database_functions.h"
#include "solver/database_ip.h"
#include "solver/globals.h"
#include "solver/timer.h"

namespace {

// Factor on the damping coefficient by node type, from type 1; the zeros switch damping off for
// types 4 and 5.
constexpr double sf_ntype2[13] = {1.0, 1.0, 1.0, 0.0, 0.0, 13.648, 0.1, 0.2, 2.5, 0.052728, 0.31644, 1.8986, 11.389};
// Integration points per element for each element family; it sizes the stress, strain increment
// and volume arrays below.
constexpr int32_t nip[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
constexpr db_slot<'s'> fam_damp_data[10] = DB_FAMILY_SLOTS('s', damp_data);
constexpr db_slot<'s'> fam_damp_stress[10] = DB_FAMILY_SLOTS('s', damp_stress);

// With flag 1, adds a viscous stress to the stress of each point and keeps it in sd; with another
// flag, takes the kept stress off again. The stored float is also what gets added, so both calls
// use the same value.
void damping_stiff_element(int32_t f, int32_t flag) {
  const int32_t count = iglobal(f), P = nip[f];
  if (count <= 0) return;
  const float* data = seg::optional(fam_damp_data[f], 2 * int64_t{count});
  float* sd = seg::optional(fam_damp_stress[f], 6 * int64_t{P} * count);
  // A family without damping data leaves here, before its other arrays are requested.
  if (data == nullptr || sd == nullptr) return;
  const seg::Materials m = seg::materials();
  const int32_t* pid = seg::need(seg::fam_pid[f], count);
  const int32_t* fail = seg::need(seg::fam_fail[f], count);
  double* stress = seg::need(seg::fam_stress[f], 6 * int64_t{P} * count);
  const double* deps = seg::need(seg::fam_deps[f], 6 * int64_t{P} * count);
  const double* volume = seg::need(seg::fam_volume[f], int64_t{P} * count);
  const double dt = rglobal(8);
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1 || seg::part_type(m, pid[e]) == 4) continue;
    const int64_t q0 = int64_t{P} * e;
    if (flag == 1) {
      const double eta = data[2 * e], tau = data[2 * e + 1];
      if (eta == 0.0) continue;
      // The old viscous stress decays by u over the step, while c feeds in the new strain
      // increment. For eta = 2 and tau = dt = 0.1, u is 0.368 and c about 12.6. A zero tau means
      // no memory: the stress is eta times the strain rate.
      const double u = tau != 0.0 ? std::exp(-dt / tau) : 0.0;
      const double c = tau != 0.0 ? eta * (1.0 - u) / dt : eta / dt;
      const double w = 0.5 * c;
      for (int32_t k = 0; k < P; ++k) {
        float* s = sd + 6 * (q0 + k);
        const double* de = deps + 6 * (q0 + k);
        double* st = stress + 6 * (q0 + k);
        double work = 0.0;
        for (int i = 0; i < 6; ++i) {
          // The last three components take half the coefficient of the first three.
          s[i] = static_cast<float>(u * s[i] + (i < 3 ? c : w) * de[i]);
          st[i] += s[i];
          work += s[i] * de[i];
        }
        // The work is summed only when the stress is added; taking it off does not change this
        // total.
        rglobal(10040) += work * volume[q0 + k];
      }
    } else {
      for (int32_t k = 0; k < P; ++k)
        for (int i = 0; i < 6; ++i) stress[6 * (q0 + k) + i] -= sd[6 * (q0 + k) + i];
    }
  }
}

}  // namespace

void damping() {
  const int32_t defs = iglobal(182);
  if (defs <= 0 || rglobal(1) == rglobal(11637)) return;
  const int64_t n = iglobal(11);
  const int32_t* idata = seg::need(ip_damp_idata, 10 * int64_t{defs});
  const double* rdata = seg::need(ip_damp_rdata, 10 * int64_t{defs});
  const int32_t* ptr = seg::need(ip_damp_ptr, int64_t{defs} + 1);
  const int32_t* list = db_segment(ip_damp_list).ptr;
  const double* mass = seg::need(ip_node_mass, n);
  const double* add = seg::optional(ip_node_addmass, n);
  const double* v = seg::need(ip_node_velo, 3 * n);
  const int32_t* kind = seg::optional(ip_node_type2, n);
  double* df = seg::need(ip_node_dforce, 3 * n);
  const int32_t* icon1 = seg::need(ip_icon1, n + 1);
  const int32_t* icon2 = db_segment(ip_icon2).ptr;
  const double* rcon2 = db_segment(ip_rcon2).ptr;
  for (int32_t i = 0; i < defs; ++i) {
    // A definition with no nodes or with curve number 0 is passed over.
    if (ptr[i + 1] <= ptr[i] || idata[10 * i] == 0) continue;
    double alpha = 0.0;
    load_curve(idata[10 * i], rglobal(1), alpha);
    const double s = rdata[10 * i];
    // A zero scale means unscaled, not undamped: alpha keeps its curve value.
    if (s != 0.0 && (rglobal(11641) - rglobal(11644)) < (rglobal(11642) - rglobal(11645))) alpha *= s;
    for (int32_t j = ptr[i]; j < ptr[i + 1]; ++j) {
      const int32_t node = list[j - 1];
      double vbar[3] = {0, 0, 0};
      // The velocity is a weighted sum over the nodes in this node's icon row, so an empty row
      // gives no damping force.
      for (int32_t k = icon1[node - 1]; k < icon1[node]; ++k)
        for (int d = 0; d < 3; ++d) vbar[d] += rcon2[k - 1] * v[3 * (int64_t{icon2[k - 1]} - 1) + d];
      const int32_t t = kind ? kind[node - 1] : 1;
      // Mass 2 plus added mass 1, alpha 10 and type 7 give c = 3 * 10 * 0.1 = 3. Types outside 1
      // to 13 use the first factor, 1.0.
      const double c = (mass[node - 1] + (add ? add[node - 1] : 0.0)) * alpha * sf_ntype2[(t >= 1 && t <= 13) ? t - 1 : 0];
      // Subtracting accumulates, so a node listed in several definitions gets the sum of their
      // forces.
      for (int d = 0; d < 3; ++d) df[3 * (int64_t{node} - 1) + d] -= c * vbar[d];
    }
  }
}

void damping_stiff(int32_t flag) {
  if (rglobal(1) == rglobal(11637)) return;
  timer_start_(5);
  for (int32_t f = 1; f <= 9; ++f) damping_stiff_element(f, flag);
  timer_stop_(5);
}

void damping_stiff_2() {
  const double dt = rglobal(8);
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f);
    if (count <= 0) continue;
    const float* data = seg::optional(fam_damp_data[f], 2 * int64_t{count});
    double* stiff = seg::optional(seg::fam_stiffness[f], 6 * int64_t{count});
    if (data == nullptr || stiff == nullptr) continue;
    // Stores the same decay factor that damping_stiff_element computes as u, in the fourth of the
    // element's six words. With tau 0 the word keeps its value; eta is not looked at here.
    for (int32_t e = 0; e < count; ++e)
      if (data[2 * e + 1] != 0.0f) stiff[6 * e + 3] = std::exp(-dt / data[2 * e + 1]);
  }
}

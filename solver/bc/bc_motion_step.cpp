// Prescribed nodal motion per step: rigid-body nodes pulled by forces
// (phase 1), other nodes driven kinematically with symmetry planes,
// reactions and the rows of prescribed.out (phase 2).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/bc/bc_motion.h"
#include "solver/bc/bc_saed.h"
#include "solver/step/compute_segments.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

// Local frame of a record: rows e[0..2], origin o.
struct Frame {
  double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double o[3] = {0, 0, 0};
  // Type 2 makes the rows depend on the node's position, and type 4 makes phase 2 measure
  // displacement from the initial coordinates. Other types use the stored rows as they are.
  int32_t type = 0;
  // True while no coordinate system was resolved. The rows are then the global axes, so a
  // direction maps to one component of the velocity and to one entry of the mass scaling mask.
  bool global = true;
};

// Builds the frame of coordinate system sys, numbered from 1, as seen from a node at x. With sys
// at or below 0, or without the system tables, the frame stays global with its origin at zero.
void frame_of(int32_t sys, const double* x, Frame& f) {
  f = Frame{};
  if (sys <= 0) return;
  const double* rd = seg::optional(ip_csys_rdat, 100 * int64_t{sys});
  const int32_t* id = seg::optional(ip_csys_idat, 20 * int64_t{sys});
  if (rd == nullptr || id == nullptr) return;
  rd += 100 * (int64_t{sys} - 1);
  f.global = false;
  f.type = id[20 * (sys - 1) + 1];
  for (int q = 0; q < 3; ++q) f.o[q] = rd[q];
  // The rows become radial, tangential and axial directions at the node. With axis (0,0,1) through
  // the origin and x = (3,4,5), the axial part 5 is removed, leaving (3,4,0) of length 5. The rows
  // are then (0.6,0.8,0), (-0.8,0.6,0) and (0,0,1).
  if (f.type == 2) {
    const double* a = rd + 3;
    double r[3] = {x[0] - f.o[0], x[1] - f.o[1], x[2] - f.o[2]};
    const double ra = dot(r, a);
    for (int q = 0; q < 3; ++q) r[q] -= ra * a[q];
    const double l = std::sqrt(dot(r, r));
    // A node on the axis has no radial direction. Rows 0 and 1 then stay zero, so projections on
    // them vanish instead of dividing by zero.
    if (l > 0.0)
      for (int q = 0; q < 3; ++q) r[q] /= l;
    for (int q = 0; q < 3; ++q) {
      f.e[0][q] = r[q];
      f.e[2][q] = a[q];
    }
    cross(a, f.e[0], f.e[1]);
  } else {
    for (int i = 0; i < 3; ++i)
      for (int q = 0; q < 3; ++q) f.e[i][q] = rd[3 + 3 * i + q];
  }
}

// Curve values with reuse between consecutive records of one curve and quantity.
struct CurveCache {
  int32_t curve = 0;
  // The start value -1 matches no requested quantity, so the first lookup has to evaluate the
  // curve.
  int quantity = -1;  // 0 value, 1 rate
  double value = 0.0;
  void reset() { curve = 0, quantity = -1; }
};

// Publishes the state of node n (from 0) in the global words: position, velocity, normal, initial
// position and normal velocity. It is called before a curve of function type 3 is evaluated for a
// node; otherwise the words would still describe the node handled before.
void set_node_state(int64_t n, const double* x, const double* v) {
  const double* nn = seg::optional(ip_node_norm, 3 * (n + 1));
  const double* x0 = seg::optional(ip_node_ini_coord, 3 * (n + 1));
  for (int q = 0; q < 3; ++q) {
    rglobal(11380 + q) = x[3 * n + q];
    rglobal(11383 + q) = v[3 * n + q];
    rglobal(11387 + q) = nn ? nn[3 * n + q] : 0.0;
    rglobal(11404 + q) = x0 ? x0[3 * n + q] : 0.0;
  }
  rglobal(w::normal_velocity) = nn ? dot(v + 3 * n, nn + 3 * n) : 0.0;
}

double value_at(int32_t curve, double t) {
  double v = 0.0;
  load_curve(curve, t, v);
  return v;
}

// Curve value at t + dt with the time words moved there.
double value_ahead(int32_t curve, double t, double dt) {
  // The time words are saved and put back because other code reads them as the current time. An
  // early return between the two steps would leave the run's clock one step ahead.
  const double t1 = rglobal(w::time), t2 = rglobal(w::function_time);
  rglobal(w::time) = rglobal(w::function_time) = t + dt;
  double v = 0.0;
  load_curve_force(curve, t + dt, v);
  rglobal(w::time) = t1;
  rglobal(w::function_time) = t2;
  return v;
}

// Mean rate over the coming step, (c(t + dt) - c(t)) / dt, so that a displacement curve is met at
// the end of the step. At the start time c(t) counts as 0: a curve going from 2 to 2.5 over dt =
// 0.1 gives 25, not 5, and the initial offset is covered within the first step. A zero step gives
// rate 0.
double rate_of(int32_t curve, double t, double dt) {
  double c0 = 0.0;
  if (t != rglobal(w::start_time)) load_curve_force(curve, t, c0);
  return dt != 0.0 ? (value_ahead(curve, t, dt) - c0) / dt : 0.0;
}

// The cache key holds neither time nor step, so a cache may serve a single sweep at one t and dt;
// both phases create their own. Function type 3 may depend on the node state, so its values are
// not reused and they empty the cache.
double curve_quantity(CurveCache& cache, int32_t curve, int quantity, double t, double dt) {
  const bool type3 = function_type(curve) == 3;
  if (!type3 && cache.curve == curve && cache.quantity == quantity) return cache.value;
  const double v = quantity == 0 ? value_at(curve, t) : rate_of(curve, t, dt);
  if (type3) {
    cache.reset();
  } else {
    cache.curve = curve;
    cache.quantity = quantity;
    cache.value = v;
  }
  return v;
}

bool record_active(const double* rp, double t, double dt) {
  const double start = rp[1], end = rp[2];
  // A window of zero length is widened by one step, since the discrete times would rarely hit it
  // exactly. With start = end = 1.0 and dt = 0.3, times 0.9 and 1.2 miss 1.0, but 1.2 lies within
  // 1.0 to 1.3 and activates the record.
  if (start == end) return start <= t && t <= end + dt;
  return start <= t && t <= end;
}

// Pointers into the record tables. An integer record holds curve, kind, command, coordinate
// system, node and activation function in words 0 to 5; command and node count from 1. Kind 1 is a
// velocity, 2 a displacement, and phase 2 takes 0 as an acceleration. A real record starts with
// scale, start and end time.
struct Records {
  int64_t nodes = 0;
  const int32_t* ptr = nullptr;
  int32_t* ip = nullptr;
  double* rp = nullptr;
  double* block = nullptr;
  int32_t commands = 0;
};

Records records() {
  Records r;
  r.nodes = iglobal(w::node_count);
  r.commands = iglobal(w::motion_commands);
  const int64_t total = iglobal(w::motion_node_records);
  r.ptr = seg::optional(ip_node_ptr_pre, 6 * (r.nodes + 1));
  if (total > 0) {
    r.ip = seg::optional(ip_node_ipresc, 10 * total);
    r.rp = seg::optional(ip_node_rpresc, 10 * total);
  }
  if (r.commands > 0) r.block = seg::optional(ip_presc_data, 100 * int64_t{r.commands});
  // Without both record tables the pointer table is dropped too, so a single null test on ptr is
  // enough for the loops over records.
  if (r.ip == nullptr || r.rp == nullptr) r.ptr = nullptr;
  return r;
}

// Visits the records of degree of freedom d in group order.
template <class F>
void sweep(const Records& R, F&& visit) {
  if (R.ptr == nullptr) return;
  for (int32_t d = 1; d <= 6; ++d) {
    // The bounds come from the first row of the pointer table and the row after the last node, so
    // the records of one degree of freedom must be stored contiguously. The offsets count from 1,
    // hence the r - 1 passed on.
    const int32_t first = R.ptr[d - 1], last = R.ptr[6 * R.nodes + d - 1];
    for (int32_t r = first; r < last; ++r) visit(d, int64_t{r} - 1);
  }
}

// Activation function of a record, evaluated once per run of equal ids.
struct Activation {
  int32_t last = 0;
  double value = 0.0;
  // Id 0 means no activation function and is handled before the comparison, so the initial last =
  // 0 cannot pass for a stored result. A value of exactly 0 switches the record off. The stored
  // value ignores t, so an object must not outlive its sweep.
  bool on(int32_t f, double t) {
    if (f == 0) return true;
    if (f != last) {
      value = value_at(f, t);
      last = f;
    }
    return value > 0.0;
  }
};

void to_local(const Frame& f, const double* g, double* l) {
  for (int i = 0; i < 3; ++i) l[i] = dot(f.e[i], g);
}

// Inverse of to_local by the transposed rows, which requires them to be orthonormal. Where a row
// is zero, as on the axis of a type 2 frame, that component is lost.
void to_global(const Frame& f, const double* l, double* g) {
  for (int q = 0; q < 3; ++q) g[q] = f.e[0][q] * l[0] + f.e[1][q] * l[1] + f.e[2][q] * l[2];
}

std::vector<int8_t>& work_flags() {
  static std::vector<int8_t> w;
  return w;
}

// Books motion once per command and direction in a step, however many nodes the command drives:
// the first record sets the flag and later ones return. For d = 2 the flag is word 10, the
// accumulated displacement word 13 and the velocity word 16. Phase 1 clears the flags, so a
// direction booked there is not booked again in phase 2.
void book(double* blk, int32_t d, double dt, double v) {
  if (blk == nullptr || blk[8 + d] != 0.0) return;
  blk[8 + d] = 1.0;
  blk[11 + d] += dt * v;
  blk[14 + d] = v;
}

// Predicted coordinates of nodes driven by a function of the coordinates.
void predicted_direction(int32_t sys, int32_t curve, int64_t n, int32_t d) {
  // Applies to translations in global axes driven by function type 3. The mark per component and
  // the global flag are both needed for the prediction at the end of phase 2.
  if (sys != 0 || d > 3 || function_type(curve) != 3) return;
  const int32_t* type = seg::optional(ip_node_type, n + 1);
  if (type != nullptr && type[n] == 1) return;
  int32_t* pre = seg::optional(ip_node_predir, 3 * (n + 1));
  if (pre == nullptr) return;
  pre[3 * n + d - 1] = 1;
  iglobal(w::prescribed_coords) = 1;
}

// Position (from 0) of node i (from 0) in the selective mass scaling mask:
// its matrix index, which differs from the node on the GPU path.
int64_t sms_index(int64_t i, int64_t n) {
  const int32_t* reorder = seg::optional(ip_sms_reorder, 2 * n);
  return reorder != nullptr ? int64_t{reorder[2 * i]} - 1 : i;
}

void start_phase() {
  // Cleared at the start of both phases, so at the end of phase 2 the flag tells whether phase 2
  // itself marked a direction.
  iglobal(w::prescribed_coords) = 0;
  rglobal(w::dt_critical) = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
}

// Force of the shells along each record's direction before the shells add
// theirs (one word per record, kept within a pass only).
std::vector<double>& before_shells() {
  static std::vector<double> b;
  return b;
}

}  // namespace

// Books the trapezoidal correction described in the header; its words 8, 9 and 10 are rp[7], rp[8]
// and rp[9] here. Stage 1 must run before stage 2 in the same pass, because stage 2 subtracts from
// the forces stage 1 stored.
void bc_motion_element_work(int32_t stage) {
  if (stage != 0 && iglobal(w::shellt_count) <= 0 && iglobal(w::shellq_count) <= 0) return;
  const Records R = records();
  const int64_t n = R.nodes;
  if (R.ptr == nullptr || n <= 0) return;
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  const double* x = seg::need(ip_node_coord, 3 * n);
  const double* force = seg::need(ip_node_force, 3 * n);
  std::vector<double>& before = before_shells();
  const size_t total = static_cast<size_t>(std::max<int64_t>(iglobal(w::motion_node_records), 0));
  if (stage != 0 && before.size() != total) before.assign(total, 0.0);
  double work = 0.0;
  for (int32_t d = 1; d <= 3; ++d) {
    const int32_t first = R.ptr[d - 1], last = R.ptr[6 * n + d - 1];
    for (int32_t k = first; k < last; ++k) {
      const size_t r = static_cast<size_t>(k - 1);
      const int32_t* ip = R.ip + 10 * r;
      double* rp = R.rp + 10 * r;
      const int64_t i = ip[4] - 1;
      // Rigid-body nodes are driven by forces in phase 1 and have no element share to correct.
      if (i < 0 || i >= n || (rigid != nullptr && rigid[i] != 0) || r >= total) continue;
      Frame f;
      frame_of(ip[3], x + 3 * i, f);
      const double fe = dot(force + 3 * i, f.e[d - 1]);
      if (stage == 1) {
        before[r] = fe;
        continue;
      }
      // The share is the reaction, so it opposes the element force. Stage 0 finds the solid forces
      // in the array and negates them; stage 2 isolates what the shells added. A projection going
      // from 10 before the shells to -5 after them gives a share of 15.
      const double share = stage == 0 ? -fe : before[r] - fe;
      double& previous = rp[stage == 0 ? 7 : 8];
      // The old share already counts for the whole step, so half the change is added. From 11 to
      // 15 over a motion of 0.01 this gives 0.5 * 4 * 0.01 = 0.02. The share is stored even when
      // the motion is 0, so a record that starts acting later begins from a current value.
      work += 0.5 * (share - previous) * rp[9];
      previous = share;
    }
  }
  rglobal(w::external_work) += work;
}

void bc_motion_translations(double t, void (*visit)(void* context, int64_t node, const double* direction),
                            void* context) {
  const Records R = records();
  const int64_t n = R.nodes;
  if (R.ptr == nullptr || n <= 0) return;
  const double* x = seg::optional(ip_node_coord, 3 * n);
  if (x == nullptr) return;
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  const double dt = rglobal(w::dt);
  for (int32_t d = 1; d <= 3; ++d) {
    const int32_t first = R.ptr[d - 1], last = R.ptr[6 * n + d - 1];
    for (int32_t k = first; k < last; ++k) {
      const int32_t* ip = R.ip + 10 * (int64_t{k} - 1);
      const double* rp = R.rp + 10 * (int64_t{k} - 1);
      const int64_t i = ip[4] - 1;
      if (i < 0 || i >= n || (rigid != nullptr && rigid[i] != 0)) continue;
      // A record with an activation function is left out whatever the function's value, so the
      // caller sees just the holds that follow from the time window.
      if (ip[5] != 0 || !record_active(rp, t, dt)) continue;
      Frame f;
      frame_of(ip[3], x + 3 * i, f);
      // The direction points into a frame local to this iteration, so the callback must copy it to
      // keep it. A node with several records is visited once for each of them.
      visit(context, i, f.e[d - 1]);
    }
  }
}

// Phase 1 has to come first in a step: it clears the booking flags and the prediction marks that
// phase 2 relies on. Other phase numbers do nothing, not even the bc_saed call.
void bc_motion_node(int32_t phase) {
  if (phase == 1)
    bc_motion_node_1();
  else if (phase == 2)
    bc_motion_node_2();
  else
    return;
  if (bc_saed_mode() != 0) bc_saed(phase);
}

// Turns the prescribed motion of rigid-body nodes into external forces, leaving their velocities
// untouched. Each record carries its own target position, advanced by the wanted velocity, and the
// node is pulled towards it in proportion to its mass and the gap.
void bc_motion_node_1() {
  start_phase();
  const Records R = records();
  const int64_t n = R.nodes;
  if (iglobal(w::sms_mode) == 1)
    if (int32_t* sms = seg::optional(ip_sms_bc, 3 * n)) std::fill(sms, sms + 3 * n, 1);
  if (int32_t* pre = seg::optional(ip_node_predir, 3 * n)) std::fill(pre, pre + 3 * n, 0);
  // These resets stand before the early return because phase 2 needs them even in a model without
  // rigid-body nodes.
  if (R.block != nullptr)
    for (int32_t k = 0; k < R.commands; ++k)
      for (int w = 9; w <= 11; ++w) R.block[100 * k + w] = 0.0;
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  if (R.ptr == nullptr || rigid == nullptr) return;
  double* x = seg::need(ip_node_coord, 3 * n);
  double* v = seg::need(ip_node_velo, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  double* ef = seg::need(ip_node_eforce, 3 * n);
  const double t = rglobal(w::time), dt = rglobal(w::dt), dt_old = rglobal(w::dt_old);
  const int32_t bodies = iglobal(w::rigid_body_count);
  const double* rdata = bodies > 0 ? seg::optional(ip_rigid_rdata, 100 * int64_t{bodies}) : nullptr;
  CurveCache cache;
  sweep(R, [&](int32_t d, int64_t r) {
    const int32_t* ip = R.ip + 10 * r;
    double* rp = R.rp + 10 * r;
    const int64_t i = ip[4] - 1;
    if (i < 0 || i >= n || rigid[i] == 0) return;
    if (!record_active(rp, t, dt)) return;
    if (ip[5] != 0 && !(value_at(ip[5], t) > 0.0)) return;
    const int32_t curve = ip[0], kind = ip[1];
    if (curve == 0) cache.reset();
    if (curve != 0 && function_type(curve) == 3) set_node_state(i, x, v);
    Frame f;
    frame_of(ip[3], x + 3 * i, f);
    if (curve != 0) predicted_direction(ip[3], curve, i, d);
    double vl[3];
    to_local(f, v + 3 * i, vl);
    double* blk = R.block ? R.block + 100 * (int64_t{ip[2]} - 1) : nullptr;
    const double s = rp[0];
    if (d <= 3) {
      const int q = d - 1;
      if (curve == 0)
        vl[q] = 0.0;
      else if (kind == 1)
        vl[q] = s * curve_quantity(cache, curve, 0, t, dt);
      else if (kind == 2)
        vl[q] = s * curve_quantity(cache, curve, 1, t, dt);
      else
        vl[q] += dt * s * curve_quantity(cache, curve, 0, t, dt);
      // The mask knows global components only, so a direction of a local system cannot be entered
      // here. A 0 in the mask marks a held component.
      if (f.global && iglobal(w::sms_mode) == 1) {
        int32_t* sms = seg::optional(ip_sms_bc, 3 * n);
        if (sms != nullptr) sms[3 * sms_index(i, n) + q] = 0;
      }
      if (curve != 0) book(blk, d, dt, vl[q]);
    } else {
      // A rotation replaces just the tangential velocity about the axis; the axial and radial
      // parts stay. For axis z, arm (2,0,1), velocity (1,5,3) and w = 4, rin is (2,0,0), the
      // radial part (1,0,0) and the tangential part (0,8,0), giving (1,8,3).
      const double* ax = f.e[d - 4];
      double xl[3] = {x[3 * i] - f.o[0], x[3 * i + 1] - f.o[1], x[3 * i + 2] - f.o[2]};
      double rl[3], axl[3] = {0, 0, 0};
      to_local(f, xl, rl);
      axl[d - 4] = 1.0;
      const double ra = rl[d - 4], va = vl[d - 4];
      double rin[3], vin[3];
      for (int q = 0; q < 3; ++q) {
        rin[q] = rl[q] - ra * axl[q];
        vin[q] = vl[q] - va * axl[q];
      }
      const double rho2 = dot(rin, rin);
      // A node on the axis has no lever arm, so its velocity is kept and the division by rho2 is
      // avoided.
      if (rho2 != 0.0) {
        const double radial = dot(vin, rin) / rho2;
        double w = 0.0;
        if (curve != 0) {
          if (kind == 1) w = s * curve_quantity(cache, curve, 0, t, dt);
          else if (kind == 2) w = s * curve_quantity(cache, curve, 1, t, dt);
          else {
            const int32_t b = rigid[i];
            // An angular acceleration builds on the body's own angular velocity about the axis. A
            // missing table or a body number out of range counts as zero rotation.
            const double wb = rdata != nullptr && b >= 1 && b <= bodies ? dot(rdata + 100 * (b - 1) + 16, ax) : 0.0;
            w = s * (wb + dt * curve_quantity(cache, curve, 0, t, dt));
          }
        }
        double c[3];
        cross(axl, rin, c);
        for (int q = 0; q < 3; ++q) vl[q] = va * axl[q] + radial * rin[q] + w * c[q];
      }
    }
    double vg[3];
    to_global(f, vl, vg);
    // Keeps the largest step seen by this record, so the pull does not stiffen when the step
    // shrinks. With mass 2, a gap of 0.001 and a largest step of 0.01, the force is 2 * 0.001 /
    // 0.0001 = 20.
    rp[6] = std::max(rp[6], dt);
    double F[3];
    for (int q = 0; q < 3; ++q) {
      // Words 3 to 5 hold the target position and carry over from step to step. It moves with the
      // previous step size, while the gap is taken to the node's current position.
      const double p = rp[3 + q] + dt_old * vg[q];
      rp[3 + q] = p;
      F[q] = rp[6] > 0.0 ? mass[i] * (p - x[3 * i + q]) / (rp[6] * rp[6]) : 0.0;
    }
    if (d <= 3) {
      const double* e = f.e[d - 1];
      // For a translation just the pull along the record's direction is applied, so the node stays
      // free in the other two. A rotation applies the whole vector.
      const double fe = dot(F, e);
      if (blk != nullptr) blk[d - 1] += fe;
      for (int q = 0; q < 3; ++q) ef[3 * i + q] += fe * e[q];
    } else {
      for (int q = 0; q < 3; ++q) ef[3 * i + q] += F[q];
    }
  });
}

// Overwrites velocities and accelerations of the driven deformable nodes and books the reactions.
// The order matters: records first, then the rebuilt constraint codes, then the symmetry planes,
// which therefore have the last word on the velocity, and finally output, prediction and the reset
// of the step sums.
void bc_motion_node_2() {
  start_phase();
  const Records R = records();
  const int64_t n = R.nodes;
  const bool sms = iglobal(w::sms_mode) == 1, cutoff = iglobal(w::freq_cut_count) != 0;
  int32_t* node_bc = seg::optional(ip_node_bc, n);
  int32_t* sms_bc = sms ? seg::optional(ip_sms_bc, 3 * n) : nullptr;
  int32_t* fc_bc = cutoff ? seg::optional(ip_freq_cut_bc, 3 * n) : nullptr;
  std::vector<int8_t>& work = work_flags();
  if (sms) {
    // Here 1 means free and 2 held; subtracting 1 later gives the flags that index bc_kbc.
    work.assign(static_cast<size_t>(3 * n), 1);
    // The constraint codes the nodes had at set-up stay held: the rebuilt
    // codes add the prescribed directions to them.
    if (const int32_t* fixed = seg::optional(ip_sms_bc, 4 * n))
      for (int64_t i = 0; i < n; ++i) {
        const int32_t c = fixed[3 * n + i];
        for (int q = 0; q < 3; ++q)
          if (c >= 1 && c <= 7 && active_symm_plane[c][q] != 0) work[static_cast<size_t>(3 * i + q)] = 2;
      }
    if (sms_bc != nullptr) std::fill(sms_bc, sms_bc + 3 * n, 1);
    if (node_bc != nullptr) std::fill(node_bc, node_bc + n, 0);
  }
  if (cutoff) {
    if (node_bc != nullptr) std::fill(node_bc, node_bc + n, 0);
    // The sense is opposite to the mass scaling mask: in this table 0 is free and 1 is held.
    if (fc_bc != nullptr) std::fill(fc_bc, fc_bc + 3 * n, 0);
  }
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  double* x = n > 0 ? seg::need(ip_node_coord, 3 * n) : nullptr;
  double* v = n > 0 ? seg::need(ip_node_velo, 3 * n) : nullptr;
  double* acc = n > 0 ? seg::optional(ip_node_acc, 3 * n) : nullptr;
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  if (R.ptr != nullptr && acc != nullptr) {
    const double* mass = seg::need(ip_node_mass, n);
    const double* force = seg::need(ip_node_force, 3 * n);
    double* ef = seg::need(ip_node_eforce, 3 * n);
    const double* x0 = seg::need(ip_node_ini_coord, 3 * n);
    CurveCache cache;
    Activation act;
    sweep(R, [&](int32_t d, int64_t r) {
      const int32_t* ip = R.ip + 10 * r;
      double* rp = R.rp + 10 * r;
      const int64_t i = ip[4] - 1;
      if (i < 0 || i >= n || (rigid != nullptr && rigid[i] != 0)) return;
      if (!record_active(rp, t, dt) || !act.on(ip[5], t)) {
        // Without this, the element work of the next pass would use the motion of the last step in
        // which the record acted.
        rp[9] = 0.0;
        return;
      }
      const int32_t curve = ip[0], kind = ip[1];
      if (curve != 0 && function_type(curve) == 3) set_node_state(i, x, v);
      Frame f;
      frame_of(ip[3], x + 3 * i, f);
      if (curve != 0) predicted_direction(ip[3], curve, i, d);
      double* vi = v + 3 * i;
      double* ai = acc + 3 * i;
      const double* xi = x + 3 * i;
      // The velocity before the change is kept because the reaction needs the jump, and vi is
      // overwritten below.
      const double vb[3] = {vi[0], vi[1], vi[2]};
      double* blk = R.block ? R.block + 100 * (int64_t{ip[2]} - 1) : nullptr;
      const double s = rp[0];
      const double* fi = force + 3 * i;
      if (d <= 3) {
        const int q = d - 1;
        const double* e = f.e[q];
        const double vold = dot(e, vi), aold = dot(e, ai);
        double vn = 0.0;
        if (curve == 0) {
          if (f.type == 4) {
            // In a type 4 frame a hold also brings the node back to its initial position along e
            // within one step. A drift of 0.002 with dt = 0.001 gives -2. In other frames the hold
            // just sets zero velocity and leaves any drift.
            const double u[3] = {xi[0] - x0[3 * i], xi[1] - x0[3 * i + 1], xi[2] - x0[3 * i + 2]};
            vn = -dot(u, e) / dt;
          }
          if (sms) work[static_cast<size_t>(3 * i + q)] = 2;
          if (fc_bc != nullptr) fc_bc[3 * i + q] = 1;
          cache.reset();
        } else {
          if (kind == 1) {
            vn = s * curve_quantity(cache, curve, 0, t, dt);
          } else if (kind == 0) {
            vn = vold + dt * s * curve_quantity(cache, curve, 0, t, dt);
          } else if (f.type == 4) {
            const double u[3] = {xi[0] - x0[3 * i], xi[1] - x0[3 * i + 1], xi[2] - x0[3 * i + 2]};
            // Aims at the total displacement from the initial position instead of following the
            // curve's rate, so deviations do not add up. With a target of 0.5, a present
            // displacement of 0.48 and dt = 0.01, the velocity is 2.
            vn = (s * value_ahead(curve, t, dt) - dot(u, e)) / dt;
          } else {
            vn = s * curve_quantity(cache, curve, 1, t, dt);
          }
          if (fc_bc != nullptr) fc_bc[3 * i + q] = 1;
          book(blk, d, dt, vn);
        }
        if (f.global) {
          vi[q] = vn;
          ai[q] = 0.0;
        } else {
          // Changes just the part along e, so motion across the record's direction survives.
          for (int c = 0; c < 3; ++c) {
            vi[c] += (vn - vold) * e[c];
            ai[c] -= aold * e[c];
          }
        }
        // In the first step of a record the velocity jump is divided by twice the step, which
        // halves the inertia part of the reaction: mass 2, jump 3 and dt = 0.1 give 30 rather than
        // 60.
        const double delta = t < rp[1] + dt ? 2.0 * dt : dt;
        const double dv[3] = {vb[0] - vi[0], vb[1] - vi[1], vb[2] - vi[2]};
        const double fe = dot(fi, e);
        // Chosen so that nodal force and external force together yield the imposed change: along
        // e, fe - Fd equals mass times the velocity gained over delta.
        const double Fd = mass[i] * dot(dv, e) / delta + fe;
        for (int c = 0; c < 3; ++c) ef[3 * i + c] -= Fd * e[c];
        // The motion of the step opened here, for the element share of the
        // reaction at the next pass.
        rp[9] = dot(vi, e) * dt;
        if (blk != nullptr) {
          // The command's sums take the reaction to the nodal force alone, without the inertia
          // part. Moments refer to the frame's origin, which is the global origin when no system
          // is given.
          const double Rv[3] = {-fe * e[0], -fe * e[1], -fe * e[2]};
          const double arm[3] = {xi[0] - f.o[0], xi[1] - f.o[1], xi[2] - f.o[2]};
          double m[3];
          cross(Rv, arm, m);
          for (int c = 0; c < 3; ++c) {
            blk[c] += Rv[c];
            blk[3 + c] += m[c];
          }
        }
      } else {
        const double* ax = f.e[d - 4];
        const double arm[3] = {xi[0] - f.o[0], xi[1] - f.o[1], xi[2] - f.o[2]};
        const double ra = dot(arm, ax), va = dot(vi, ax), aa = dot(ai, ax);
        double rin[3], vin[3], ain[3];
        for (int c = 0; c < 3; ++c) {
          rin[c] = arm[c] - ra * ax[c];
          vin[c] = vi[c] - va * ax[c];
          ain[c] = ai[c] - aa * ax[c];
        }
        const double rho2 = dot(rin, rin);
        double w = 0.0;
        if (curve == 0) {
          cache.reset();
        } else if (kind == 1) {
          w = s * curve_quantity(cache, curve, 0, t, dt);
        } else if (kind == 2) {
          w = s * curve_quantity(cache, curve, 1, t, dt);
        } else {
          double c[3];
          cross(rin, vin, c);
          // Present rotation rate of the node about the axis: arm (2,0,0) and velocity (1,8,0)
          // give 16 / 4 = 4. The floor avoids dividing by zero on the axis, where the rate goes
          // unused because rho2 is 0.
          const double w0 = dot(c, ax) / std::max(rho2, 1e-20);
          w = s * (w0 + dt * curve_quantity(cache, curve, 0, t, dt));
        }
        if (rho2 != 0.0) {
          const double rv = dot(vin, rin) / rho2, rac = dot(ain, rin) / rho2;
          double c[3];
          cross(ax, rin, c);
          for (int q = 0; q < 3; ++q) {
            vi[q] = va * ax[q] + rv * rin[q] + w * c[q];
            ai[q] = aa * ax[q] + rac * rin[q];
          }
        }
        if (blk != nullptr) {
          const double Rv[3] = {-fi[0], -fi[1], -fi[2]};
          double m[3];
          cross(Rv, arm, m);
          for (int c = 0; c < 3; ++c) {
            blk[c] += Rv[c];
            blk[3 + c] += m[c];
          }
        }
      }
    });
  }
  if (sms && node_bc != nullptr)
    for (int64_t i = 0; i < n; ++i) {
      const int fx = work[static_cast<size_t>(3 * i)] - 1, fy = work[static_cast<size_t>(3 * i + 1)] - 1,
                fz = work[static_cast<size_t>(3 * i + 2)] - 1;
      // With x and z held the index is 1 + 4 = 5, and bc_kbc[5] is 6, the code "ZX".
      node_bc[i] = bc_kbc[fx + 2 * fy + 4 * fz];
    }
  // Symmetry planes hold the nodes on them.
  if (iglobal(w::symmetry_plane_x) + iglobal(w::symmetry_plane_y) + iglobal(w::symmetry_plane_z) != 0 && n > 0 && acc != nullptr) {
    const int32_t* code = seg::optional(ip_symm_plane_node, n);
    const double* dir = seg::optional(ip_symm_plane_dir, 18);
    if (code != nullptr && dir != nullptr)
      for (int64_t i = 0; i < n; ++i) {
        int32_t c = code[i];
        if (c <= 0 || c > 7) continue;
        // With mass scaling the planes are merged into the code rebuilt above, so a node that is
        // also held by a record keeps both. Held x plus a z plane becomes "ZX", and the branch
        // below follows the merged code.
        if (sms && node_bc != nullptr) {
          const int32_t b = node_bc[i] >= 0 && node_bc[i] <= 7 ? node_bc[i] : 0;
          int f[3];
          for (int q = 0; q < 3; ++q) f[q] = active_symm_plane[b][q] | (iglobal(165 + q) != 0 ? 1 : 0);
          c = bc_kbc[f[0] + 2 * f[1] + 4 * f[2]];
          node_bc[i] = c;
          if (c == 0) continue;
        } else if (fc_bc != nullptr) {
          for (int q = 0; q < 3; ++q) fc_bc[3 * i + q] = active_symm_plane[c][q];
        }
        double* vi = v + 3 * i;
        double* ai = acc + 3 * i;
        const double* m = nullptr;
        // Codes 1 to 3 remove the motion along one direction, and codes 4 to 6 keep just the
        // motion along one line, taken from the second half of the table. With m = (0,1,0), a
        // velocity (1,2,3) becomes (1,0,3) in the first case and (0,2,0) in the second.
        if (c <= 3) {
          m = dir + 3 * (c - 1);
          const double vm = dot(vi, m), am = dot(ai, m);
          for (int q = 0; q < 3; ++q) {
            vi[q] -= vm * m[q];
            ai[q] -= am * m[q];
          }
        } else if (c <= 6) {
          m = dir + 9 + 3 * (c - 4);
          const double vm = dot(vi, m), am = dot(ai, m);
          for (int q = 0; q < 3; ++q) {
            vi[q] = vm * m[q];
            ai[q] = am * m[q];
          }
        } else {
          for (int q = 0; q < 3; ++q) vi[q] = ai[q] = 0.0;
        }
        if (sms_bc != nullptr && m != nullptr) {
          // The mask can express a plane just when m lies almost along a global axis. Then one
          // component is held for codes 1 to 3 and the two others for codes 4 to 6. For an oblique
          // m all three are held.
          int axis = -1;
          for (int q = 0; q < 3; ++q)
            if (std::fabs(m[q]) > 0.999) axis = q;
          for (int q = 0; q < 3; ++q) {
            const bool clear = axis < 0 || (c <= 3 ? q == axis : q != axis);
            if (clear) sms_bc[3 * sms_index(i, n) + q] = 0;
          }
        } else if (sms_bc != nullptr) {
          for (int q = 0; q < 3; ++q) sms_bc[3 * sms_index(i, n) + q] = 0;
        }
      }
  }
  // Rows of prescribed.out.
  if (R.block != nullptr && iglobal(w::run_report) == 1 &&
      (rglobal(w::since_series) >= rglobal(w::series_interval) || (t >= rglobal(w::end_time) && iglobal(w::springback_running) == 0)) &&
      korvane::ascii_unit(bc_prescribed_unit) != nullptr) {
    // Without an id table the rows are numbered by command, from 1. They must be written before
    // the sums are cleared at the end of the phase.
    const int32_t* ids = seg::optional(ip_presc_id, R.commands);
    for (int32_t k = 0; k < R.commands; ++k) {
      const double* b = R.block + 100 * k;
      auto norm = [](const double* p) { return std::sqrt(dot(p, p)); };
      korvane::ascii_write(bc_prescribed_unit, "(e13.6,i10,16e13.5)", t, ids ? ids[k] : k + 1, norm(b), norm(b + 3),
                           norm(b + 12), norm(b + 15), b[0], b[1], b[2], b[3], b[4], b[5], b[12], b[13], b[14], b[15],
                           b[16], b[17]);
    }
  }
  if (iglobal(w::prescribed_coords) != 0) {
    const int32_t* pre = seg::optional(ip_node_predir, 3 * n);
    double* pc = seg::optional(ip_node_precoord, 3 * n);
    if (pre != nullptr && pc != nullptr)
      for (int64_t w = 0; w < 3 * n; ++w)
        if (pre[w] == 1) pc[w] = x[w] + dt * v[w];
  }
  if (R.block != nullptr)
    for (int32_t k = 0; k < R.commands; ++k) {
      double* b = R.block + 100 * k;
      for (int q = 0; q < 3; ++q) {
        // The finished sums of both phases move to words 6 to 8 (force) and 30 to 32 (moment), and
        // the running sums restart at zero for the next step's phase 1. Displacement and velocity
        // words are left alone.
        b[6 + q] = b[q];
        b[30 + q] = b[3 + q];
        b[q] = b[3 + q] = 0.0;
      }
    }
}

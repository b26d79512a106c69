// The rigid body step: every body gathers the forces and moments on its
// nodes, advances its velocity, spin and orientation by central differences
// and imposes the rigid motion on its nodes (velocities and accelerations;
// the position update that follows moves them). Symmetry planes, prescribed
// motion with its reactions and loads act on the body as a whole.
#include "solver/rigid/rigid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "solver/report/ascii_output.h"
#include "solver/report/fortran_format.h"
#include "solver/run/timer.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

constexpr int kRigidUnit = 102;      // rigid.out
constexpr int kConnectorUnit = 118;  // connector_rigid.out
// Factors held in single precision.
const double kFreeFactor = static_cast<double>(1.0e-6f);
// Relative change of a body's summed mass above which its work balance is left out for the step.
// The widened float differs from the double literal in its last digits, so exchanging it shifts
// results slightly.
const double kMassChange = static_cast<double>(1.0e-5f);

using M3 = std::array<double, 9>;  // row-major: m[3 r + c]

M3 identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
// out must not be the same array as v, since v is still read after the first entry of out is
// written. The same holds for mul_t.
void mul(const M3& m, const double* v, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}
// Product with the transpose. For a frame with its axes as rows, mul turns global components into
// frame components and mul_t turns them back.
void mul_t(const M3& m, const double* v, double* out) {
  for (int c = 0; c < 3; ++c) out[c] = m[c] * v[0] + m[3 + c] * v[1] + m[6 + c] * v[2];
}
double norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The store keeps the tensor column by column; symmetric, so row-major reads
// the same entries.
M3 tensor(const double* R) {
  M3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[3 * i + j] = R[41 + i + 3 * j];
  return m;
}

// The terms by which a body's tensor from its elements' volumes differs
// from that of its node masses (words 63 to 68: the six entries 11, 22, 33,
// 12, 23, 31 about the nodes' centre; words 69 to 71: the shift of the
// centre) turn with the body.
void rotate_volume_terms(double* R, const M3& Q) {
  // Unfolds the six stored entries into the full symmetric matrix, forms Q K Q^T in two products
  // and folds the result back in the same order.
  const double K[9] = {R[63], R[66], R[68], R[66], R[64], R[67], R[68], R[67], R[65]};
  double QK[9], K1[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += Q[3 * i + k] * K[3 * k + j];
      QK[3 * i + j] = s;
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += QK[3 * i + k] * Q[3 * j + k];
      K1[3 * i + j] = s;
    }
  R[63] = K1[0], R[64] = K1[4], R[65] = K1[8], R[66] = K1[1], R[67] = K1[5], R[68] = K1[2];
  // The shift goes through a temporary because all three old components are needed for each new
  // one.
  double d1[3];
  for (int i = 0; i < 3; ++i) d1[i] = Q[3 * i] * R[69] + Q[3 * i + 1] * R[70] + Q[3 * i + 2] * R[71];
  for (int i = 0; i < 3; ++i) R[69 + i] = d1[i];
}

struct Body {
  double* R;  // R[k]: word k
  int32_t b;
};

// Pointers into the store, gathered once per call and not owned. A null pointer means that the
// segment is absent, so users test before reading.
struct Presc {
  const int32_t* ptr = nullptr;
  int32_t* ip = nullptr;
  double* rp = nullptr;
  double* data = nullptr;  // ip_presc_data
  int32_t records = 0;
  const double* csys = nullptr;
  int32_t csys_count = 0;
};

// A record whose two times coincide would be met by exact equality alone, so its end is stretched
// by one step. With both times at 1.0 and dt = 0.1 it holds from 1.0 to 1.1.
bool window(const double* rp, double t, double dt) {
  const double ts = rp[1], te = rp[2];
  const double e = ts == te ? dt : 0.0;
  return ts <= t && t <= te + e;
}

// A record with a switch function needs a value above zero as well as an open time window.
bool active(const int32_t* ip, const double* rp, double t, double dt) {
  if (ip[5] != 0) {
    double c = 0.0;
    load_curve(ip[5], t, c);
    if (!(c > 0.0)) return false;
  }
  return window(rp, t, dt);
}

// Rows = the system's first, second, third axis; origin out.
bool csys_frame(const Presc& p, int32_t c, M3& F, double* origin) {
  // On failure F and origin are left untouched, so the caller has to supply its own fallback
  // frame.
  if (c <= 0 || p.csys == nullptr || c > p.csys_count) return false;
  // Each system takes 100 words: the origin in the first three and then the three axes, which
  // become the rows of F.
  const double* s = p.csys + 100 * int64_t{c - 1};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) F[3 * r + k] = s[3 + 3 * r + k];
  if (origin)
    for (int k = 0; k < 3; ++k) origin[k] = s[k];
  return true;
}

double curve_at(int32_t id, double t) {
  double v = 0.0;
  load_curve(id, t, v);
  return v;
}

double curve_ahead(int32_t id, double t) {
  // The curve is evaluated at a later time by moving both global clocks there. They must be put
  // back before returning, or the rest of the step would run at the shifted time.
  const double t1 = rglobal(w::time), t2 = rglobal(w::function_time);
  rglobal(w::time) = rglobal(w::function_time) = t;
  double v = 0.0;
  load_curve_force(id, t, v);
  rglobal(w::time) = t1;
  rglobal(w::function_time) = t2;
  return v;
}

// Symmetry restriction of v and w by the body's code.
void restrict_motion(int32_t code, const double* N, double* v, double* w) {
  if (code <= 0 || code > 7 || N == nullptr) return;
  // Line k is the common line of planes k and k + 1, counted cyclically. Parallel planes have none
  // and leave a zero vector, which stops the motion along it.
  double lines[9];
  for (int k = 0; k < 3; ++k) {
    double c[3];
    cross(N + 3 * k, N + 3 * ((k + 1) % 3), c);
    const double l = norm(c);
    for (int d = 0; d < 3; ++d) lines[3 * k + d] = l > 0.0 ? c[d] / l : 0.0;
  }
  // Codes 1 to 3 stand for one plane: the body may slide in it and spin about its normal. With
  // normal x, v = (1, 2, 3) becomes (0, 2, 3) and w = (4, 5, 6) becomes (4, 0, 0).
  if (code <= 3) {
    const double* n = N + 3 * (code - 1);
    const double vn = dot(v, n), wn = dot(w, n);
    for (int d = 0; d < 3; ++d) {
      v[d] -= vn * n[d];
      w[d] = wn * n[d];
    }
  } else if (code <= 6) {
    const double* l = lines + 3 * (code - 4);
    const double vl = dot(v, l);
    for (int d = 0; d < 3; ++d) {
      v[d] = vl * l[d];
      w[d] = 0.0;
    }
  } else {
    const double* l = lines;
    // Code 7 is all three planes. If the third one contains the common line of the first two, the
    // body can still slide along it; for three perpendicular planes the dot product is 1 and the
    // body stands still.
    const bool slide = std::fabs(dot(l, N + 6)) < 1.0e-4;
    const double vl = dot(v, l);
    for (int d = 0; d < 3; ++d) {
      v[d] = slide ? vl * l[d] : 0.0;
      w[d] = 0.0;
    }
  }
}

// Rows are due when the interval has run out, and also at the end time unless springback is
// running. The call before the time loop writes none.
bool series_due(int32_t flag) {
  if (iglobal(w::run_report) != 1 || flag != 0) return false;
  return rglobal(w::since_series) >= rglobal(w::series_interval) ||
         (rglobal(w::time) >= rglobal(w::end_time) && iglobal(w::springback_running) == 0);
}

// The right-handed rotation by |w| dt about the direction of w over one
// step (the identity for zero spin).
M3 rotation_over_step(const double* w, double dt) {
  M3 Q = identity();
  const double wn = norm(w);
  if (wn != 0.0) {
    const double n[3] = {w[0] / wn, w[1] / wn, w[2] / wn};
    const double theta = wn * dt;
    double pv[3];
    // Builds a vector normal to the spin from two components that include the largest one, so the
    // length divided by is not zero. For w = (0, 0, 3) this gives p = (1, 0, 0) and then q = (0,
    // 1, 0).
    const double ax = std::fabs(w[0]), ay = std::fabs(w[1]), az = std::fabs(w[2]);
    if (ax >= ay && ax >= az) {
      const double l = std::sqrt(w[0] * w[0] + w[1] * w[1]);
      pv[0] = -w[1] / l, pv[1] = w[0] / l, pv[2] = 0.0;
    } else if (ay >= az) {
      const double l = std::sqrt(w[1] * w[1] + w[2] * w[2]);
      pv[0] = 0.0, pv[1] = -w[2] / l, pv[2] = w[1] / l;
    } else {
      const double l = std::sqrt(w[2] * w[2] + w[0] * w[0]);
      pv[0] = w[2] / l, pv[1] = 0.0, pv[2] = -w[0] / l;
    }
    double qv[3];
    cross(n, pv, qv);
    const double c = std::cos(theta), sn = std::sin(theta);
    // Q = B D B^T, B = [p q n].
    const double* B[3] = {pv, qv, n};
    // In the basis p, q, n the rotation is a plain turn in the p-q plane. Taking it back to global
    // axes gives a row-major result, as mul expects.
    const double D[3][3] = {{c, -sn, 0}, {sn, c, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
          for (int l = 0; l < 3; ++l) sum += B[k][i] * D[k][l] * B[l][j];
        Q[3 * i + j] = sum;
      }
  }
  return Q;
}

// Each body runs through the same chain: mass sums, frames and reference point C, forces about C,
// accelerations, prescribed motion, new velocity and spin, nodes, then the stored record. Later
// parts depend on the values saved at the start of the chain, so the order matters.
void rigid_body_1(int32_t flag) {
  const double t = rglobal(w::time), dt = rglobal(w::dt), t0 = rglobal(w::start_time);
  // Accelerations act over dtm, the distance between two mid-step velocities, while positions and
  // angles advance over the full dt.
  const double dtm = 0.5 * (rglobal(w::dt_old) + dt);
  rglobal(w::dt_critical) = dtm;
  const int32_t bodies = iglobal(w::rigid_body_count);
  Presc pr;
  pr.records = static_cast<int32_t>(db_segment(ip_presc_data).count / 100);
  // One pointer for each of the six directions of a body, and one more set at the end, because a
  // range ends at the entry for the same direction of the next body.
  pr.ptr = seg::optional(ip_rigid_ptr_pre, 6 * (int64_t{bodies} + 1));
  pr.data = seg::optional(ip_presc_data, 100 * int64_t{pr.records});
  pr.ip = db_segment(ip_rigid_ipresc).ptr;
  pr.rp = db_segment(ip_rigid_rpresc).ptr;
  pr.csys_count = ip_pointer_count(38);
  pr.csys = seg::optional(ip_csys_rdat, 100 * int64_t{pr.csys_count});
  // A. Reaction markers.
  if (pr.data)
    for (int32_t k = 0; k < pr.records; ++k)
      for (int j = 20; j < 26; ++j) pr.data[100 * k + j] = 0.0;
  // The step divides by dt in many places. The markers above are cleared even when nothing moves.
  if (dt == 0.0) return;

  const int64_t nn = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * nn);
  double* vel = seg::need(ip_node_velo, 3 * nn);
  double* acc = seg::need(ip_node_acc, 3 * nn);
  const double* force = seg::need(ip_node_force, 3 * nn);
  const double* mass = seg::need(ip_node_mass, nn);
  const double* addmass = seg::optional(ip_node_addmass, nn);
  // Direction-dependent mass takes part only when the model switches it on.
  const double* vecmass = iglobal(w::vector_mass) != 0 ? seg::optional(ip_node_vecmass, 3 * nn) : nullptr;
  const int32_t* free_flag = seg::optional(ip_node_free, nn);
  int32_t* nstatic = seg::optional(ip_node_static, nn);
  const int32_t* pid = seg::need(ip_rigid_pid, bodies);
  const int32_t* idata = seg::need(ip_rigid_idata, 10 * int64_t{bodies});
  const int32_t* nptr = seg::need(ip_rigid_nptr, int64_t{bodies} + 1);
  const int32_t* list = db_segment(ip_rigid_node).ptr;
  double* rd = seg::need(ip_rigid_rdata, 100 * int64_t{bodies});
  double* jforce = seg::optional(ip_rigid_force, 6 * int64_t{bodies});
  // 600 words per body: six directions, ten loads each, ten words per load.
  const int32_t* iload = seg::optional(ip_rigid_iload, 600 * int64_t{bodies});
  double* rload = seg::optional(ip_rigid_rload, 600 * int64_t{bodies});
  const int32_t parts = iglobal(w::part_count);
  double* prd = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  const int32_t ncomp = iglobal(w::efc_count);
  const int32_t* cid = ncomp > 0 ? seg::optional(ip_efc_idata, 100 * int64_t{ncomp}) : nullptr;
  double* crd = ncomp > 0 ? seg::optional(ip_efc_rdata, 100 * int64_t{ncomp}) : nullptr;
  const double* planes = seg::optional(ip_symm_plane_dir, 9);
  const auto peptr = db_segment(ip_part_eptr);
  const auto pelist = db_segment(ip_part_elist);
  const bool text = series_due(flag);
  const int32_t level = iglobal(w::rigid_update_level);

  // B. Damping forces between bodies from the velocities at the start of the step.
  const int32_t ndamp = iglobal(w::rigid_damping_count);
  const int32_t* idamp = ndamp > 0 ? seg::optional(ip_rigid_idamp, 10 * int64_t{ndamp}) : nullptr;
  double* rdamp = ndamp > 0 ? seg::optional(ip_rigid_rdamp, 10 * int64_t{ndamp}) : nullptr;
  if (idamp && rdamp)
    for (int32_t j = 0; j < ndamp; ++j) {
      // All dampers are worked out before the first body moves. The loop below overwrites the
      // velocities body by body, and a damper evaluated there would mix an old velocity with a new
      // one.
      double* dr = rdamp + 10 * j;
      const int32_t b1 = idamp[10 * j], b2 = idamp[10 * j + 1];
      const bool on = dr[1] <= t && t <= dr[2] && b1 >= 1 && b2 >= 1 && b1 <= bodies && b2 <= bodies;
      double power = 0.0;
      for (int d = 0; d < 3; ++d) {
        const double dv = on ? rd[100 * (b1 - 1) + 4 + d] - rd[100 * (b2 - 1) + 4 + d] : 0.0;
        // An idle damper stores zeros, so the bodies can add its force without testing again. With
        // coefficient 10 and a velocity difference of 2 the force is 20 and the power 40; over dt
        // = 0.01 that is 0.4 of damping energy.
        dr[3 + d] = on ? dr[0] * dv : 0.0;
        power += dr[3 + d] * dv;
      }
      // The damper takes the motion energy it removes from the bodies over
      // the step; the energy balance counts it as damping energy.
      rglobal(w::damping_energy) += power * dt;
    }

  rglobal(w::rigid_kinetic_energy) = 0.0;
  int32_t s = 0;
  for (int32_t b = 1; b <= bodies; ++b) {
    const int32_t p = pid[b - 1];
    // A zero part number marks an empty slot. Negative numbers are kept as they are; such bodies
    // have no part data, move by the velocity form and report to the connector file.
    if (p == 0) continue;
    const int32_t u = p > 0 ? part_i2u(p) : p;
    double* R = rd + 100 * int64_t{b - 1} - 1;
    // A half-open range of 1-based positions in the node list, so a body without nodes gives an
    // empty loop.
    const int32_t first = nptr[b - 1], last = nptr[b];
    // 2. Node mass sums.
    double M = 0.0, Mk[3] = {0, 0, 0};
    for (int32_t k = first; k < last; ++k) {
      const int64_t n = list[k - 1] - 1;
      // Free nodes keep a trace of their mass, so the sum does not drop to zero when every node of
      // the body is free.
      const double f = (free_flag != nullptr && free_flag[n] == 1) ? kFreeFactor : 1.0;
      M += f * mass[n];
      // Extra mass is summed apart from M, by direction, because it slows the body through the
      // ratios r below instead of entering its mass.
      for (int d = 0; d < 3; ++d) Mk[d] += f * ((vecmass ? vecmass[3 * n + d] : 0.0) + (addmass ? addmass[n] : 0.0));
    }
    if (M == 0.0) continue;
    // 3. Components of the master part.
    if (cid && crd && p > 0)
      for (int32_t c = 0; c < ncomp; ++c)
        if (cid[100 * c + 1] == p) M += crd[100 * c + 20];
    // 4. Mass bookkeeping.
    const double Mprev = R[62];
    R[62] = M;
    double KEprev = R[61];
    int h = 0;
    // h = 1 takes this body out of the work balance for the step. A mass going from 10 to 10.001
    // changes by about 1e-4, above the limit, and the resulting energy jump is not work. The first
    // step has no earlier mass to compare with.
    if (t > t0) h = std::fabs(Mprev / M - 1.0) > kMassChange ? 1 : 0;
    // 5. Master part: contact mark and failure state.
    int32_t ip_part = 0, contact = 0;
    if (u > 0 && prd != nullptr) {
      ip_part = p;
      double* pw = prd + 1000 * int64_t{p - 1} - 1;
      contact = static_cast<int32_t>(std::lround(pw[60]));
      // A state of -1 asks for a new look at the part. It becomes 0 as soon as one element is
      // found that has not failed and 1 if there is none; state 1 later sets the body's kinetic
      // energy to zero.
      if (pw[201] == -1.0) {
        pw[201] = 1.0;
        bool any = false;
        if (p + 1 <= peptr.count)
          for (int32_t k = peptr(p); k < peptr(p + 1) && 2 * int64_t{k} <= pelist.count; ++k) {
            any = true;
            if (element_fail(pelist(2 * int64_t{k} - 1), pelist(2 * int64_t{k})) == 0) {
              pw[201] = 0.0;
              break;
            }
          }
        if (!any || pw[201] == 1.0) h = 1;
      } else if (pw[201] == 1.0) {
        h = 1;
      }
    }
    // 6.
    const double m = R[1];
    // The motion uses the stored mass in word 1, not the sum M gathered above, and a body without
    // it is not moved.
    if (m == 0.0) continue;
    // 7.
    double r[3], rmax = 0.0;
    // Ratio of total to own mass in each direction. M = 2 with 1 of extra mass gives 1.5, and the
    // acceleration is divided by that. The rotation has no single direction and takes the largest
    // ratio.
    for (int d = 0; d < 3; ++d) {
      r[d] = Mk[d] / M + 1.0;
      rmax = std::max(rmax, r[d]);
    }
    double v[3] = {R[5], R[6], R[7]}, w[3] = {R[17], R[18], R[19]};
    // Velocity and spin as stored, before the symmetry planes act on them. The work balance at the
    // end averages them with the new values.
    const double vs[3] = {v[0], v[1], v[2]}, ws[3] = {w[0], w[1], w[2]};
    M3 I = tensor(R);
    // Angular momentum left over from the last step by the turning of the tensor. It comes back
    // below as a moment g / dt.
    const double g[3] = {R[31], R[32], R[33]};
    const double W0 = dot(ws, g);
    // 8. Step C: frames and reference point.
    M3 T = identity(), Rf = identity();
    // xg is the centre of mass and C the point the body is moved about. They coincide unless a
    // prescribed rotation places C at the origin of its system.
    double xg[3] = {R[2], R[3], R[4]}, C[3] = {R[2], R[3], R[4]};
    // Gives the half-open range of records for direction j, and an empty one if any of the tables
    // is absent, so the loops need no test of their own.
    auto recs = [&](int j, int32_t& lo, int32_t& hi) {
      lo = hi = 0;
      if (!pr.ptr || !pr.ip || !pr.rp) return;
      lo = pr.ptr[6 * (b - 1) + j - 1];
      hi = pr.ptr[6 * b + j - 1];
    };
    for (int j = 1; j <= 6; ++j) {
      int32_t lo, hi;
      recs(j, lo, hi);
      for (int32_t q = lo; q < hi; ++q) {
        const int32_t* ip = pr.ip + 10 * int64_t{q - 1};
        const double* rp = pr.rp + 10 * int64_t{q - 1};
        if (!active(ip, rp, t, dt)) continue;
        // Directions 1 to 3 share the frame T and 4 to 6 the frame Rf. Each active record
        // overwrites the frame, so the last one decides.
        M3& F = j <= 3 ? T : Rf;
        double o[3];
        if (!csys_frame(pr, ip[3], F, o)) {
          F = identity();
          if (j >= 4) for (int d = 0; d < 3; ++d) C[d] = xg[d];
        } else if (j >= 4) {
          for (int d = 0; d < 3; ++d) C[d] = ip[2] == 0 ? o[d] : xg[d];
        }
      }
    }
    // 9. Step D.
    const int32_t sym = idata[10 * (b - 1)];
    // Applied to the starting values so that the rotation of this step respects the planes too.
    // The updated values are restricted once more further down.
    restrict_motion(sym, planes, v, w);
    // 10, 11.
    double vl[3], wl[3];
    mul(T, v, vl);
    mul(Rf, w, wl);
    // Points from C to the centre of mass. A zero length switches off the off-centre terms below.
    const double dd[3] = {xg[0] - C[0], xg[1] - C[1], xg[2] - C[2]};
    const double d2 = dot(dd, dd);
    // Parallel-axis shift of the tensor from the centre to C. With m = 2 and dd = (3, 0, 0) it
    // adds nothing to entry 11 and 18 to each of 22 and 33.
    M3 Ic = I;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Ic[3 * i + j] += m * ((i == j ? d2 : 0.0) - dd[i] * dd[j]);
    double Icinv[9], det = 0.0;
    inv_3x3(Ic.data(), Icinv, det);  // symmetric: layout does not matter
    // 12. Forces and moments about C.
    double F[3] = {0, 0, 0}, Mo[3] = {g[0] / dt, g[1] / dt, g[2] / dt};
    // Kept apart from F and Mo: these hold the forces from nodes, joints and dampers, whose work
    // is subtracted in the energy balance. Component forces and body loads go straight into F and
    // Mo.
    double Fw[3] = {0, 0, 0}, Mw[3] = {0, 0, 0};
    if (cid && crd && p > 0)
      for (int32_t c = 0; c < ncomp; ++c) {
        if (cid[100 * c + 1] != p) continue;
        double* cr = crd + 100 * c - 1;
        const double rc[3] = {cr[22] - C[0], cr[23] - C[1], cr[24] - C[2]};
        double rf[3];
        cross(rc, cr + 51, rf);
        for (int d = 0; d < 3; ++d) {
          F[d] += cr[51 + d];
          Mo[d] += cr[54 + d] + rf[d];
        }
        // The component's forces are used up here; clearing them keeps them from acting again in
        // the next step.
        for (int k = 51; k <= 56; ++k) cr[k] = 0.0;
      }
    for (int32_t k = first; k < last; ++k) {
      const int64_t n = list[k - 1] - 1;
      const double rn[3] = {x[3 * n] - C[0], x[3 * n + 1] - C[1], x[3 * n + 2] - C[2]};
      double mf[3];
      cross(rn, force + 3 * n, mf);
      for (int d = 0; d < 3; ++d) {
        Fw[d] += force[3 * n + d];
        Mw[d] += mf[d];
      }
    }
    if (jforce) {
      double* jf = jforce + 6 * int64_t{b - 1};
      for (int d = 0; d < 3; ++d) {
        Fw[d] += jf[d];
        Mw[d] += jf[3 + d];
      }
      // The joint accumulators are emptied once used, so the next pass adds to zero.
      for (int k = 0; k < 6; ++k) jf[k] = 0.0;
    }
    // E. Damping between bodies.
    if (idamp && rdamp)
      for (int32_t j = 0; j < ndamp; ++j) {
        const double* dr = rdamp + 10 * j;
        // Opposite signs on the two bodies keep the pair of forces in balance: the first body is
        // slowed by what pushes the second.
        const double sign = idamp[10 * j] == b ? -1.0 : idamp[10 * j + 1] == b ? 1.0 : 0.0;
        for (int d = 0; d < 3; ++d) Fw[d] += sign * dr[3 + d];
      }
    for (int d = 0; d < 3; ++d) {
      F[d] += Fw[d];
      Mo[d] += Mw[d];
    }
    // Step F: loads on the body.
    if (iload && rload)
      for (int j = 1; j <= 6; ++j)
        for (int q = 1; q <= 10; ++q) {
          // Body 2, direction 3, load 4 starts at 600 + 200 + 30 = 830.
          const int64_t at = 600 * int64_t{b - 1} + 100 * (j - 1) + 10 * (q - 1);
          const int32_t* li = iload + at;
          double* lr = rload + at;
          if (li[0] == 0 || !(lr[1] <= t && t <= lr[2])) continue;
          const double f = lr[0] * curve_at(li[0], t);
          M3 S;
          double o[3];
          const bool sys = csys_frame(pr, li[1], S, o);
          if (j <= 3) {
            if (!sys) {
              F[j - 1] += f;
              lr[4] += v[j - 1] * f * dt;
            } else {
              const double* e = S.data() + 3 * (j - 1);
              // A load in a system acts along a line through the origin of that system, so off the
              // reference point it turns the body as well.
              const double oc[3] = {o[0] - C[0], o[1] - C[1], o[2] - C[2]};
              double m2[3];
              cross(oc, e, m2);
              for (int d = 0; d < 3; ++d) {
                F[d] += f * e[d];
                Mo[d] += f * m2[d];
              }
              lr[4] += dot(e, v) * f * dt;
            }
            lr[3] = f;
          } else if (!sys) {
            Mo[j - 4] += f;
          } else {
            for (int d = 0; d < 3; ++d) Mo[d] += f * S[3 * (j - 4) + d];
          }
        }
    // 13. Accelerations.
    double a[3], alpha[3];
    // First the acceleration from the body's own mass, then the reduction for extra mass in each
    // direction.
    for (int d = 0; d < 3; ++d) a[d] = (F[d] / m) / r[d];
    mul(M3{Icinv[0], Icinv[3], Icinv[6], Icinv[1], Icinv[4], Icinv[7], Icinv[2], Icinv[5], Icinv[8]}, Mo, alpha);
    for (double& al : alpha) al /= rmax;
    // 14. Step G: prescribed motion.
    int P = 1;
    if (pr.ptr && pr.ip && pr.rp) {
      // 1 marks a free direction and 0 a prescribed one, indexed from 1 to 6. This first use looks
      // at the time windows; the flags are reset and set again below from the records that are
      // active.
      double phi[7] = {1, 1, 1, 1, 1, 1, 1};
      for (int j = 1; j <= 6; ++j) {
        int32_t lo, hi;
        recs(j, lo, hi);
        for (int32_t q = lo; q < hi; ++q)
          if (window(pr.rp + 10 * int64_t{q - 1}, t, dt)) phi[j] = 0;
      }
      // F / m is the acceleration of the centre of mass, but the body is advanced at C, which adds
      // dd x alpha. With dd = (1, 0, 0) and alpha = (0, 0, 2) this is (0, -2, 0). Prescribed spin
      // directions are blanked first, since their alpha is not the one the forces give.
      if (d2 != 0.0) {
        double al[3], am[3], dx[3];
        mul(Rf, alpha, al);
        for (int k = 0; k < 3; ++k) al[k] *= phi[4 + k];
        mul_t(Rf, al, am);
        cross(dd, am, dx);
        for (int d = 0; d < 3; ++d) a[d] += dx[d];
      }
      double al_t[3], al_r[3];
      mul(T, a, al_t);
      double vp[3] = {0, 0, 0}, wp[3] = {0, 0, 0};
      for (int j = 1; j <= 6; ++j) phi[j] = 1;
      for (int j = 1; j <= 6; ++j) {
        int32_t lo, hi;
        recs(j, lo, hi);
        for (int32_t q = lo; q < hi; ++q) {
          int32_t* ip = pr.ip + 10 * int64_t{q - 1};
          double* rp = pr.rp + 10 * int64_t{q - 1};
          if (!active(ip, rp, t, dt)) continue;
          phi[j] = 0;
          // Any active record switches off the energy correction of the spin further down.
          P = 0;
          const double sc = rp[0];
          // Without a curve the direction is held at zero. Otherwise ip[1] tells what the curve
          // gives: 0 an acceleration, 1 a velocity, any other value a displacement.
          const int32_t cv = ip[0];
          if (j <= 3) {
            const int k = j - 1;
            if (cv == 0) {
              vp[k] = 0.0;
            } else if (ip[1] == 0) {
              vp[k] += sc * curve_at(cv, t) * dt + vl[k];
            } else if (ip[1] == 1) {
              vp[k] += sc * curve_at(cv, t);
            } else {
              // A displacement becomes a velocity by its change over the coming step. With 0.10
              // stored, 0.13 ahead, scale 1 and dt = 0.01 the velocity is 3. At the start time the
              // stored value is used for both, so the first step begins from rest.
              const double uu = t == t0 ? rp[3] : curve_ahead(cv, t + dt);
              vp[k] += sc * (uu - rp[3]) / dt;
              rp[3] = uu;
            }
          } else {
            const int k = j - 4;
            if (cv == 0) {
              wp[k] = 0.0;
            } else if (ip[1] == 0) {
              wp[k] = sc * curve_at(cv, t) * dt + wl[k];
            } else if (ip[1] == 1) {
              wp[k] = sc * curve_at(cv, t);
            } else {
              const double uu = curve_ahead(cv, t + dt);
              wp[k] = sc * (uu - rp[3]) / dt;
              rp[3] = uu;
            }
          }
        }
      }
      double dl[3];
      for (int k = 0; k < 3; ++k) {
        // The acceleration that takes the present velocity to the prescribed one within dtm. The
        // update below multiplies by the same dtm, so the value is met; free directions get zero.
        dl[k] = (1.0 - phi[1 + k]) * (vp[k] - vl[k]) / dtm;
        al_t[k] = phi[1 + k] * al_t[k] + dl[k];
      }
      // A prescribed acceleration of C acts on a body whose mass centre lies off C, and the
      // inertia of that mass turns the body. The moment is m (da x dd), taken through the inverse
      // tensor about C.
      if (d2 != 0.0) {
        double da[3], dxd[3], corr[3];
        mul_t(T, dl, da);
        cross(da, dd, dxd);
        for (double& q : dxd) q *= m;
        mul(M3{Icinv[0], Icinv[3], Icinv[6], Icinv[1], Icinv[4], Icinv[7], Icinv[2], Icinv[5], Icinv[8]}, dxd, corr);
        for (int k = 0; k < 3; ++k) alpha[k] += corr[k];
      }
      mul(Rf, alpha, al_r);
      // Free axes keep the angular acceleration from the moments, prescribed ones get the one that
      // reaches the wanted spin. This comes after the off-centre correction, which would otherwise
      // disturb the prescribed axes.
      for (int k = 0; k < 3; ++k) al_r[k] = phi[4 + k] * al_r[k] + (1.0 - phi[4 + k]) * (wp[k] - wl[k]) / dtm;
      mul_t(T, al_t, a);
      mul_t(Rf, al_r, alpha);
    }
    // 15. Rotation increment from the start-of-step spin.
    const M3 Q = rotation_over_step(w, dt);
    // 16. Velocity update.
    double v1[3], w1[3];
    for (int d = 0; d < 3; ++d) {
      v1[d] = v[d] + a[d] * dtm;
      w1[d] = w[d] + alpha[d] * dtm;
    }
    // Forces and moments may have brought back motion across the planes, so the new values are
    // restricted as the old ones were.
    restrict_motion(sym, planes, v1, w1);
    // 17.
    const double C1[3] = {C[0] + v1[0] * dt, C[1] + v1[1] * dt, C[2] + v1[2] * dt};
    // 18. Node update.
    const bool coupled = idata[10 * (b - 1) + 1] == 1;
    // A body with a held node of its own is pulled at that node by a stiff
    // force every step. Turning the nodes with the start-of-step spin lags
    // the spin that force drives by one step, which feeds the swing about
    // the held node a little more energy every step; the body then moves by
    // the velocity form, whatever the update level.
    const bool held = idata[10 * (b - 1) + 2] == 1;
    // The cases are the call before the loop, a negative part number, a held node, a coupled body
    // up to level 1, and an uncoupled body with a contact mark up to level 0. At level 1 an
    // uncoupled body in contact therefore turns with the start-of-step spin.
    const bool velocity_form =
        flag == 1 || u < 0 || held || (coupled && level <= 1) || (!coupled && contact != 0 && level <= 0);
    // In the velocity form the nodes follow the updated spin w1. Moving a
    // node by v1 + w1 x r over the step would push it out along the tangent
    // and grow its distance from the reference point by sqrt(1 + (|w1| dt)^2)
    // every step, straining whatever the body holds. The node is instead
    // given the velocity that lands it on r turned exactly by w1 dt, which
    // is v1 + w1 x r to first order in dt. The call before the time loop
    // is followed by no position update and keeps the rigid velocity field.
    const bool step_rotation = velocity_form && flag != 1;
    const M3 Qv = step_rotation ? rotation_over_step(w1, dt) : identity();
    for (int32_t k = first; k < last; ++k) {
      const int64_t n = list[k - 1] - 1;
      const double rn[3] = {x[3 * n] - C[0], x[3 * n + 1] - C[1], x[3 * n + 2] - C[2]};
      double vn[3];
      if (step_rotation) {
        double qr[3];
        mul(Qv, rn, qr);
        // Chosen so that x + vn dt is exactly the turned position about the moved reference point;
        // distances within the body are kept.
        for (int d = 0; d < 3; ++d) vn[d] = (qr[d] + C1[d] - x[3 * n + d]) / dt;
      } else if (velocity_form) {
        double wr[3];
        cross(w1, rn, wr);
        for (int d = 0; d < 3; ++d) vn[d] = v1[d] + wr[d];
      } else {
        double qr[3];
        mul(Q, rn, qr);
        for (int d = 0; d < 3; ++d) vn[d] = (qr[d] + C1[d] - x[3 * n + d]) / dt;
      }
      for (int d = 0; d < 3; ++d) {
        // Needs the old nodal velocity, so it must come before the line that overwrites it.
        acc[3 * n + d] = (vn[d] - vel[3 * n + d]) / dt;
        vel[3 * n + d] = vn[d];
      }
    }
    // 19. Static codes.
    if (t != t0 && nstatic != nullptr) {
      // Code 0 is a spinning body, 1 one that only translates and 2 one at rest. The comparison
      // with zero is exact, so the slightest spin gives 0.
      const double sw = std::fabs(w1[0]) + std::fabs(w1[1]) + std::fabs(w1[2]);
      int32_t code = 0;
      if (sw == 0.0) {
        code = (std::fabs(v1[0]) + std::fabs(v1[1]) + std::fabs(v1[2])) != 0.0 ? 1 : 2;
        s = code;
      }
      for (int32_t k = first; k < last; ++k) nstatic[list[k - 1] - 1] = code;
    }
    // 20.
    double vg[3], wd[3];
    // The velocity of the centre follows from that of C; the two are equal when dd is zero.
    cross(w1, dd, wd);
    for (int d = 0; d < 3; ++d) vg[d] = v1[d] + wd[d];
    // 21. Rotated tensor and angular momentum.
    double L0[3], L1[3];
    // Momentum and energy of the new spin with the tensor before the turn. The same with the
    // turned tensor follows, and L0 - L1 is stored as the momentum to be given back in the next
    // step.
    mul(I, w1, L0);
    const double E0 = 0.5 * dot(w1, L0);
    // I1 = Q I Q^T, the tensor carried along with the body by the same rotation that moves its
    // centre.
    M3 QI{}, I1{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += Q[3 * i + k] * I[3 * k + j];
        QI[3 * i + j] = sum;
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += QI[3 * i + k] * Q[3 * j + k];
        I1[3 * i + j] = sum;
      }
    mul(I1, w1, L1);
    const double E1 = 0.5 * dot(w1, L1);
    // 22. Energy correction of the spin.
    double wc[3] = {w1[0], w1[1], w1[2]};
    if (E0 != 0.0 && P == 1) {
      // Scales the spin so that its energy makes up for the change caused by turning the tensor.
      // With E0 = 2, E1 = 2.5 and no left-over momentum, Et = 1.5 and the factor is about 0.87.
      // The lower bound of zero protects the root.
      const double Et = std::max(0.0, 2.0 * E0 - E1 - 0.5 * (dot(w1, g) + W0));
      const double f = std::sqrt(Et / E0);
      for (double& q : wc) q *= f;
    }
    // 23. Element-free components of kind 5 move with the body.
    if (cid && crd && p > 0)
      for (int32_t c = 0; c < ncomp; ++c) {
        // Components of other kinds are not moved here, though their forces were gathered above.
        if (cid[100 * c + 1] != p || cid[100 * c] != 5) continue;
        double* cr = crd + 100 * c - 1;
        for (int e = 0; e < 2; ++e) {
          double* A = cr + 1 + 3 * e;
          const double ra[3] = {A[0] - C[0], A[1] - C[1], A[2] - C[2]};
          double qa[3];
          mul(Q, ra, qa);
          for (int d = 0; d < 3; ++d) A[d] = qa[d] + C1[d];
        }
        // The centre lies between the two moved ends with word 9 as the weight of the first: 0.25
        // takes a quarter of the first end and three quarters of the second.
        for (int d = 0; d < 3; ++d) cr[22 + d] = cr[9] * cr[1 + d] + (1.0 - cr[9]) * cr[4 + d];
      }
    // 24. Store.
    double KE = 0.5 * m * dot(vg, vg) + E0;
    // A body whose part has failed carries no kinetic energy, neither now nor in the comparison
    // with the last step.
    if (ip_part != 0 && prd != nullptr && prd[1000 * int64_t{ip_part - 1} + 200] == 1.0) KE = KEprev = 0.0;
    rglobal(w::rigid_kinetic_energy) += KE;
    double xg1[3], rg[3] = {xg[0] - C[0], xg[1] - C[1], xg[2] - C[2]};
    mul(Q, rg, xg1);
    for (int d = 0; d < 3; ++d) {
      // Words 5 to 7 keep the velocity of C and words 24 to 26 neighbour it with that of the
      // centre only in part: the centre velocity starts at word 23. The stored spin is the
      // corrected one, while the nodes of this step moved with the uncorrected value.
      R[23 + d] = vg[d];
      R[31 + d] = L0[d] - L1[d];
      R[8 + d] = C1[d];
      R[17 + d] = wc[d];
      R[5 + d] = v1[d];
      R[2 + d] = xg1[d] + C1[d];
      R[11 + d] += v1[d] * dt;
      R[20 + d] += wc[d] * dt;
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R[41 + i + 3 * j] = I1[3 * i + j];
    rotate_volume_terms(R, Q);
    R[61] = KE;
    // 25. External work.
    double dW = 0.0;
    // Motion energy gained beyond the work of nodes, joints and dampers is credited to the
    // outside, such as loads and prescribed motion. If the energy rises from 10 to 14 and those
    // forces did 3, the remaining 1 is external work.
    if (h == 0) {
      double vsum[3];
      for (int d = 0; d < 3; ++d) vsum[d] = vs[d] + v1[d];
      dW = (KE - KEprev) - 0.5 * dtm * (dot(Fw, vsum) + dot(Mw, wc) + dot(Mw, ws));
    }
    R[50] += dW;
    rglobal(w::external_work) += dW;
    // 26. Text row.
    if (text) {
      std::array<double, 22> row{R[11], R[12], R[13], v1[0], v1[1], v1[2], a[0],  a[1],  a[2],  R[20], R[21],
                                 R[22], wc[0], wc[1], wc[2], F[0],  F[1],  F[2],  Mo[0], Mo[1], Mo[2], R[50]};
      // Bodies with a negative number go to their own file, under the number without its sign.
      const int unit = u > 0 ? kRigidUnit : kConnectorUnit;
      korvane::ascii_write_line(unit, korvane::fortran_write("(e13.6,i10)", t, u > 0 ? u : -u) +
                                          korvane::fortran_list("(22e13.5)", row));
    }
    // 27. Step H: reactions of the prescribed motion.
    if ((t == t0 || flag == 0) && pr.ptr && pr.ip && pr.rp && pr.data) {
      for (int j = 1; j <= 6; ++j) {
        int32_t lo, hi;
        recs(j, lo, hi);
        for (int32_t q = lo; q < hi; ++q) {
          const int32_t* ip = pr.ip + 10 * int64_t{q - 1};
          const double* rp = pr.rp + 10 * int64_t{q - 1};
          const int32_t kr = ip[4];
          // Records without a valid entry in the output table take no part in the reactions.
          if (kr < 1 || kr > pr.records) continue;
          double* pd = pr.data + 100 * int64_t{kr - 1} - 1;
          if (j <= 3) {
            // The marker keeps a second record of the same body and direction from adding the
            // whole body force again. The markers are wiped at the start of each call.
            if (pd[20 + j] == static_cast<double>(b)) continue;
            pd[20 + j] = b;
            if (!(rp[1] <= t && t <= rp[2])) continue;
            const double* e = T.data() + 3 * (j - 1);
            const double fe = dot(F, e), ve = dot(v1, e);
            for (int d = 0; d < 3; ++d) pd[1 + d] -= fe * e[d];
            // Word 12 + j sums the travel along the axis and word 15 + j holds the present
            // velocity.
            pd[12 + j] += ve * dt;
            pd[15 + j] = ve;
          } else {
            if (!(rp[1] <= t && t <= rp[2])) continue;
            const double* e = Rf.data() + 3 * (j - 4);
            const double me = dot(Mo, e);
            for (int d = 0; d < 3; ++d) pd[4 + d] += me * e[d];
          }
        }
      }
    }
  }
  // Face codes from the node codes.
  const int32_t nf = iglobal(w::face_count);
  int32_t* fstatic = seg::optional(ip_face_static, nf);
  const int32_t* face = seg::optional(ip_face_1, 6 * int64_t{nf});
  if (fstatic != nullptr) {
    for (int32_t f = 0; f < nf; ++f) fstatic[f] = 0;
    // If no body got a code of 1 or 2 in this call, no face can qualify through one and the scan
    // is skipped; the codes are already cleared.
    if (s != 0 && face != nullptr && nstatic != nullptr)
      for (int32_t f = 0; f < nf; ++f) {
        const int32_t* c = face + 6 * int64_t{f};
        // A triangle has no fourth corner and repeats its third, so one comparison serves both
        // shapes.
        const int32_t c4 = c[3] != 0 ? c[3] : c[2];
        const int32_t k1 = nstatic[c[0] - 1], k2 = nstatic[c[1] - 1], k3 = nstatic[c[2] - 1], k4 = nstatic[c4 - 1];
        // A face takes the code when its corners agree on 1 or 2. One corner with another code
        // leaves it at 0.
        if (k1 == k2 && k2 == k3 && k3 == k4 && (k1 == 1 || k1 == 2)) fstatic[f] = k1;
      }
  }
}

}  // namespace

// Without bodies nothing is touched, not even the timer. Otherwise the timer must be stopped after
// the step, which is why the step sits in a function of its own with several early returns.
void rigid_body(int32_t call_flag) {
  if (iglobal(w::rigid_body_count) == 0) return;
  timer_start_(9);
  rigid_body_1(call_flag);
  timer_stop_(9);
}

// Compares the same component word that the body step uses to assign components to a part. Without
// components, or without their table, the answer is false.
bool rigid_part_carries_components(int32_t part) {
  const int32_t count = iglobal(w::efc_count);
  const int32_t* cid = count > 0 ? seg::optional(ip_efc_idata, 100 * int64_t{count}) : nullptr;
  if (cid == nullptr) return false;
  for (int32_t k = 0; k < count; ++k)
    if (cid[100 * k + 1] == part) return true;
  return false;
}

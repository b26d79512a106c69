// Per-step external loads: face pressure and shear, node forces, gravity and
// centrifugal loading, all added to the external force of the step.
#include <algorithm>
#include <array>
#include <cmath>

#include "solver/elements/shapefun.h"
#include "solver/loads/loads.h"
#include "solver/particles/particle_domain.h"
#include "solver/report/ascii_output.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/step/compute_segments.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"

namespace loads {

namespace {

// Lagrange values of a face kind at a point (area coordinates for triangles).
void face_values(int kind, const double* p, double* n) {
  double v[16] = {};
  shapefun(p, kind, v);
  std::copy(v, v + 16, n);
}

// Builds the integration points, weights, shape values and derivatives of one face kind. Odd kinds
// are triangles with 6 points, even kinds quadrilaterals with 4 by 4 points.
FaceRule make_rule(int kind) {
  static constexpr int kNodes[7] = {0, 3, 4, 6, 9, 10, 16};
  FaceRule r;
  r.nodes = kNodes[kind];
  const bool tri = kind % 2 == 1;
  double pts[16][3] = {};
  if (tri) {
    static constexpr double a = 0.108104, b = 0.445948, c = 0.816848, d = 0.091576;
    static constexpr double p6[6][3] = {{a, b, b}, {b, a, b}, {b, b, a}, {c, d, d}, {d, c, d}, {d, d, c}};
    r.points = 6;
    for (int q = 0; q < 6; ++q) {
      for (int k = 0; k < 3; ++k) pts[q][k] = p6[q][k];
      // The triangle weights add up to 1, which is why apply_load_face halves the cross product
      // for triangles to get an area.
      r.weight[q] = q < 3 ? 0.2233815 : 0.1099517;
    }
  } else {
    static constexpr float g[4] = {-0.8611f, -0.34f, 0.34f, 0.8611f};
    r.points = 16;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const int q = 4 * j + i;
        pts[q][0] = g[i];
        pts[q][1] = g[j];
        const bool oi = i == 0 || i == 3, oj = j == 0 || j == 3;
        // Products of the one-dimensional weights for corner, inner and edge points. They add up
        // to 4 * 0.12069 + 4 * 0.42598 + 8 * 0.22666 = 4, the area of the parametric square.
        r.weight[q] = static_cast<float>(oi && oj ? 0.12069f : (!oi && !oj ? 0.42598f : 0.22666f));
      }
  }
  // Derivatives by central differences of the (at most cubic) functions.
  constexpr double h = 1e-5;
  for (int q = 0; q < r.points; ++q) {
    face_values(kind, pts[q], r.n[q]);
    for (int dir = 0; dir < 2; ++dir) {
      double plus[3] = {pts[q][0], pts[q][1], pts[q][2]}, minus[3] = {pts[q][0], pts[q][1], pts[q][2]};
      plus[dir] += h;
      minus[dir] -= h;
      if (tri) {
        // Area coordinates must add up to 1, so the third one gives way when the first or second
        // is moved.
        plus[2] -= h;
        minus[2] += h;
      }
      double np[16] = {}, nm[16] = {};
      face_values(kind, plus, np);
      face_values(kind, minus, nm);
      double* d = dir == 0 ? r.d1[q] : r.d2[q];
      for (int k = 0; k < r.nodes; ++k) d[k] = (np[k] - nm[k]) / (2.0 * h);
    }
  }
  return r;
}

}  // namespace

// The rules are built on the first call and shared afterwards, so the reference stays valid. A
// kind outside 1 to 6 is clamped to the nearest rule, and the blank entry 0 is not returned.
const FaceRule& face_rule(int kind) {
  static const std::array<FaceRule, 7> rules = [] {
    std::array<FaceRule, 7> a{};
    for (int k = 1; k <= 6; ++k) a[static_cast<size_t>(k)] = make_rule(k);
    return a;
  }();
  return rules[static_cast<size_t>(std::clamp(kind, 1, 6))];
}

}  // namespace loads

namespace {

double curve_value_at(int32_t id, double x) {
  double v = 0.0;
  load_curve(id, x, v);
  return v;
}

// Tells whether a curve must be evaluated at each integration point, as marked by the value 3 in
// word 3 of its ten-word record. The range tests come first, so a number outside the table is not
// used as an index.
bool point_curve(const int32_t* lc_idat, int64_t lc_count, int32_t curve) {
  return curve >= 1 && 10 * int64_t{curve} <= lc_count && lc_idat[10 * (curve - 1) + 3] == 3;
}

// A text series row is due: the accumulated time reached the interval or
// the time reached the end.
bool series_due() { return iglobal(w::run_report) == 1 && (rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time)); }

}  // namespace

// Integrates pressure or shear over the current shape of each loaded face and adds the result to
// the nodes. On the way it gathers force, work, area and enclosed volume per output row; the
// volume found at the end of a call is what the load functions see in the next one.
void apply_load_face() {
  const int32_t records = iglobal(w::face_load_records);
  if (records == 0) return;
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  const int64_t nfaces = iglobal(w::face_count), nodes = iglobal(w::node_count);
  const int32_t* li = db_span(ip_load_iface, 1, 10 * int64_t{records});
  double* lr = db_span(ip_load_rface, 1, 10 * int64_t{records});
  const int64_t rows_first = iglobal(w::load_force_records), rows = iglobal(w::load_pressure_records);
  // The output rows are shared with apply_node_forces, whose commands come first; the pressure
  // rows follow after them.
  const int32_t* io = seg::optional(ip_load_ioutput, 10 * (rows_first + rows));
  double* ro = seg::optional(ip_load_routput, 10 * (rows_first + rows));
  const int32_t* face1 = seg::need(ip_face_1, 6 * nfaces);
  const int32_t* ext = seg::need(ip_face_ext, nfaces);
  const auto lc = db_segment(ip_lc_idat);
  double* ef = seg::need(ip_node_eforce, 3 * nodes);
  double* pf = seg::optional(ip_node_pforce, 3 * nodes);
  const double* x0 = seg::need(ip_node_ini_coord, 3 * nodes);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* v = seg::need(ip_node_velo, 3 * nodes);
  const double* area = seg::need(ip_face_area, nfaces);
  const double* norm = seg::need(ip_face_norm, 3 * nfaces);
  const double* centre = seg::need(ip_face_center, 3 * nfaces);
  const int32_t* merge = seg::optional(ip_node_merge, nodes);
  const int32_t* n2f = seg::optional(ip_merge_n2f, nodes);
  float* fval = seg::optional(ip_face_val, 10 * nfaces);
  const float* fval0 = seg::optional(ip_face_ini_val, 6 * nfaces);
  float* pcol = fval ? fval + 9 * nfaces : nullptr;
  float* icol = fval ? fval + 4 * nfaces : nullptr;
  float* mcol = fval ? fval + 5 * nfaces : nullptr;

  if (ro != nullptr)
    for (int64_t r = rows_first; r < rows_first + rows; ++r)
      for (int w : {0, 1, 2, 3, 5, 6, 7}) ro[10 * r + w] = 0.0;

  int32_t last_curve = 0, last_scale_fn = 0;
  double last_value = 0.0, last_scale = 0.0;
  int32_t vel_curve[3] = {}, vel_kept[3] = {};
  double vel_value[3] = {};

  for (int32_t k = 0; k < records; ++k) {
    const int32_t* iw = li + 10 * k;
    double* rw = lr + 10 * k;
    const int32_t f = iw[0];
    const int64_t fi = f - 1;
    const int32_t row = iw[7];
    double* out = (row != 0 && ro != nullptr) ? ro + 10 * (int64_t{row} - 1) : nullptr;
    if (out != nullptr) {
      // Done before the time window is tested, so area and volume also include faces that carry no
      // load at the moment.
      out[3] += area[fi];
      // By the divergence theorem each of the three sums gives the enclosed volume up to sign when
      // the faces form a closed surface. They are compared after the record loop.
      for (int d = 0; d < 3; ++d) out[5 + d] -= area[fi] * centre[3 * fi + d] * norm[3 * fi + d];
    }
    double s = rw[0];
    // A scale function replaces the constant factor and is evaluated at the run time, not at the
    // time since the load began. Consecutive records with the same function share one evaluation.
    if (iw[9] != 0) {
      if (iw[9] != last_scale_fn) {
        last_scale_fn = iw[9];
        last_scale = curve_value_at(iw[9], t);
      }
      s = last_scale;
    }
    const bool shear = iw[2] == -1;
    const bool blast = iw[2] == kAirBlastEntry;
    const double t0 = rw[1], t1 = rw[2];
    // Faces marked 0 in ip_face_ext carry no load. Both ends of the time window are included.
    if (ext[fi] == 0 || t < t0 || t > t1) continue;
    // An air-blast entry has one pressure over its face, taken at the face
    // centre's distance and angle.
    double blast_p = 0.0;
    if (blast) {
      blast_p = air_blast_pressure(rw[7], rw[8], rw[6], rw[9], rw[3], iw[4]);
      // With this switch set, the suction phase is cut off and the pressure does not drop below
      // zero.
      if (iw[8] == 1) blast_p = std::max(blast_p, 0.0);
    }
    const double trel = t - t0;
    double vp[3] = {0.0, 0.0, 0.0};
    if (shear)
      for (int d = 0; d < 3; ++d) {
        const int32_t c = iw[4 + d];
        if (c == 0) continue;
        if (c != vel_kept[d] || point_curve(lc.data(), lc.count, c)) {
          vel_kept[d] = c;
          vel_value[d] = curve_value_at(c, trel);
        }
        vel_curve[d] = c;
        vp[d] = vel_value[d];
      }
    int32_t fn[16];
    get_face_nodes(f, fn);
    const int kind = face1[6 * fi + 4];
    const loads::FaceRule& rule = loads::face_rule(kind);
    const bool tri = kind % 2 == 1;
    const int corners = tri ? 3 : 4;
    double vbar[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < corners; ++a)
      for (int d = 0; d < 3; ++d) vbar[d] += v[3 * (int64_t{fn[a]} - 1) + d] / corners;
    double local[16][3] = {};
    const int32_t curve = iw[1];
    const bool per_point = point_curve(lc.data(), lc.count, curve);
    for (int q = 0; q < rule.points; ++q) {
      double a1[3] = {}, a2[3] = {}, xq[3] = {}, x0q[3] = {}, vq[3] = {};
      for (int a = 0; a < rule.nodes; ++a) {
        const int64_t nd = fn[a] - 1;
        for (int d = 0; d < 3; ++d) {
          a1[d] += rule.d1[q][a] * x[3 * nd + d];
          a2[d] += rule.d2[q][a] * x[3 * nd + d];
          xq[d] += rule.n[q][a] * x[3 * nd + d];
          x0q[d] += rule.n[q][a] * x0[3 * nd + d];
          vq[d] += rule.n[q][a] * v[3 * nd + d];
        }
      }
      // The cross product of the two tangents gives the normal direction, and its length J the
      // area per unit of weight. Current coordinates are used, so the load follows the deforming
      // face.
      double m[3] = {a1[1] * a2[2] - a1[2] * a2[1], a1[2] * a2[0] - a1[0] * a2[2], a1[0] * a2[1] - a1[1] * a2[0]};
      if (tri)
        for (double& c : m) c *= 0.5;
      const double J = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      // A collapsed point has no normal and is left out.
      if (!(J > 0.0)) continue;
      const double n[3] = {m[0] / J, m[1] / J, m[2] / J};
      // Places the state of the point in the global words for the load functions, so it has to run
      // before the curve is evaluated. Volumes are kept at 1e-20 or more, which keeps them usable
      // as divisors; a record without an output row gets that value and zero work.
      auto point_words = [&](const double* vel, double vn) {
        for (int d = 0; d < 3; ++d) {
          rglobal(11380 + d) = xq[d];
          rglobal(11383 + d) = vel[d];
          rglobal(11387 + d) = n[d];
          rglobal(11404 + d) = x0q[d];
        }
        rglobal(w::normal_velocity) = vn;
        rglobal(w::point_load_distance) = rw[4];
        rglobal(w::point_load_volume) = out ? std::max(out[8], 1e-20) : 1e-20;
        rglobal(w::point_load_initial_volume) = out ? std::max(out[9], 1e-20) : 1e-20;
        rglobal(w::point_load_work) = out ? out[4] : 0.0;
        for (int c = 0; c < 6; ++c) {
          rglobal(11479 + c) = fval0 ? fval0[c * nfaces + fi] : 0.0;
          rglobal(11489 + c) = fval ? fval[c * nfaces + fi] : 0.0;
        }
      };
      double F[3] = {0.0, 0.0, 0.0};
      double p = 0.0;
      if (shear) {
        // Velocity of the face relative to the prescribed velocity of the surroundings.
        const double vr[3] = {vbar[0] - vp[0], vbar[1] - vp[1], vbar[2] - vp[2]};
        const double vn = vr[0] * n[0] + vr[1] * n[1] + vr[2] * n[2];
        point_words(vr, vn);
        // What remains of the relative speed without its normal part; the max keeps rounding from
        // giving a negative argument.
        rglobal(w::point_sliding_speed) = std::sqrt(std::max(vr[0] * vr[0] + vr[1] * vr[1] + vr[2] * vr[2] - vn * vn, 0.0));
        const double tau = curve_value_at(curve, trel);
        const double* nf = norm + 3 * fi;
        double w[3] = {vr[0] - vn * nf[0], vr[1] - vn * nf[1], vr[2] - vn * nf[2]};
        const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // Without sliding there is no direction for the shear, so the force stays zero.
        if (wl > 0.0)
          for (int d = 0; d < 3; ++d) F[d] = -s * tau * J * w[d] / wl;
      } else {
        if (blast) {
          p = blast_p;
        } else if (per_point) {
          // Here the function sees the velocity at the integration point itself, whereas a curve
          // that does not depend on the point is given the face's mean.
          point_words(vq, vq[0] * n[0] + vq[1] * n[1] + vq[2] * n[2]);
          p = curve_value_at(curve, trel);
        } else if (curve == last_curve) {
          p = last_value;
        } else {
          point_words(vbar, vbar[0] * n[0] + vbar[1] * n[1] + vbar[2] * n[2]);
          p = curve_value_at(curve, trel);
          last_curve = curve;
          last_value = p;
        }
        if (iw[2] > 0) {
          // Nut face: the pressure acts along the reference face's normal.
          const double* mr = norm + 3 * (int64_t{iw[2]} - 1);
          // c is the cosine between the two normals and u the part of the reference normal that
          // lies in the face. The sum c * n + sn * u / ul is again a unit vector along the
          // reference normal: at 30 degrees, c = 0.866 and sn = 0.5. Parallel normals make ul
          // zero, and the second term is dropped.
          const double c = mr[0] * n[0] + mr[1] * n[1] + mr[2] * n[2];
          double u[3] = {mr[0] - c * n[0], mr[1] - c * n[1], mr[2] - c * n[2]};
          const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
          const double sn = std::sqrt(std::max(1.0 - c * c, 0.0));
          for (int d = 0; d < 3; ++d) F[d] = -p * s * J * (c * n[d] + (ul > 0.0 ? sn * u[d] / ul : 0.0));
        } else {
          // A positive pressure acts against the face normal.
          for (int d = 0; d < 3; ++d) F[d] = -p * s * J * n[d];
        }
      }
      // The face results take the value at the first integration point, so a record adds to them
      // once and not once per point.
      if (q == 0 && pcol != nullptr) {
        if (!shear) pcol[fi] += static_cast<float>(p * s);
        mcol[fi] = std::max(mcol[fi], pcol[fi]);
        if (!shear) icol[fi] += static_cast<float>(p * s * dt);
      }
      for (int a = 0; a < rule.nodes; ++a)
        for (int d = 0; d < 3; ++d) local[a][d] += rule.weight[q] * rule.n[q][a] * F[d];
    }
    for (int a = 0; a < rule.nodes; ++a) {
      const int64_t nd = fn[a] - 1;
      // A node skipped here is left out of the nodal force, the output row and the work alike.
      if (iw[3] == 1 && merge != nullptr && n2f != nullptr && merge[nd] != 0 && n2f[nd] >= 0) continue;
      for (int d = 0; d < 3; ++d) ef[3 * nd + d] += local[a][d];
      if (out != nullptr) {
        for (int d = 0; d < 3; ++d) out[d] += local[a][d];
        // Force times velocity times the step, summed over the whole run.
        out[4] += (local[a][0] * v[3 * nd] + local[a][1] * v[3 * nd + 1] + local[a][2] * v[3 * nd + 2]) * dt;
      }
      if (iglobal(w::pdomain_impulse) == 2 && pf != nullptr)
        pf[3 * nd] += std::sqrt(local[a][0] * local[a][0] + local[a][1] * local[a][1] + local[a][2] * local[a][2]) * dt;
    }
    if (iglobal(w::pdomain_impulse) == 2) iglobal(w::pdomain_impulse) = 1;
  }
  (void)vel_curve;

  if (ro == nullptr) return;
  for (int64_t r = rows_first; r < rows_first + rows; ++r) {
    double* out = ro + 10 * r;
    const double vmin = std::min({out[5], out[6], out[7]}), vmax = std::max({out[5], out[6], out[7]});
    // The three sums must agree within 1 percent for the surface to count as closed. Sums of 2.00,
    // 2.00 and 2.01 give 0.01 / 2.01 = 0.005 and a volume of 2.005; sums of 0, 0 and 2 give a
    // ratio of 1 and a volume of 0.
    const double V = (vmax - vmin) / std::max(std::fabs(vmax), 1e-10) < static_cast<double>(0.01f)
                         ? std::fabs(vmax + vmin) / 2.0
                         : 0.0;
    out[8] = V;
    // Kept from time 0 as the reference volume for the load functions.
    if (t == 0.0) out[9] = V;
  }
  if (!series_due()) return;
  for (int64_t r = rows_first; r < rows_first + rows; ++r) {
    const double* out = ro + 10 * r;
    const double F = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    korvane::ascii_write(load_pressure_unit, "(e13.6,i10,7e13.5)", t, io[10 * r], F, out[0], out[1], out[2], out[3],
                         out[4], out[8]);
  }
}

// Evaluates the load curve of each active entry and adds the force to its node and to the output
// row of its command. It uses the first rows of the output segments; apply_load_face uses those
// behind them.
void apply_node_forces() {
  const int64_t commands = iglobal(w::load_force_records);
  if (commands == 0) return;
  const int64_t entries = iglobal(w::node_load_entries), nodes = iglobal(w::node_count);
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  const int32_t* io = seg::need(ip_load_ioutput, 10 * commands);
  double* ro = seg::need(ip_load_routput, 10 * commands);
  for (int64_t i = 0; i < commands; ++i)
    for (int w = 0; w < 3; ++w) ro[10 * i + w] = 0.0;
  if (entries > 0) {
    const int32_t* li = seg::need(ip_node_iload, 10 * entries);
    const double* lr = seg::need(ip_node_rload, 10 * entries);
    double* ef = seg::need(ip_node_eforce, 3 * nodes);
    const double* x = seg::need(ip_node_coord, 3 * nodes);
    const double* x0 = seg::need(ip_node_ini_coord, 3 * nodes);
    const double* v = seg::need(ip_node_velo, 3 * nodes);
    const double* cs = seg::optional(ip_csys_rdat, 100);
    for (int64_t e = 0; e < entries; ++e) {
      const int32_t* iw = li + 10 * e;
      const double* rw = lr + 10 * e;
      if (t < rw[1] || t > rw[2]) continue;
      const int64_t nd = iw[0] - 1;
      for (int d = 0; d < 3; ++d) {
        // Position, velocity and initial position are set before the curve is evaluated, so that a
        // load function can use them.
        rglobal(11380 + d) = x[3 * nd + d];
        rglobal(11383 + d) = v[3 * nd + d];
        rglobal(11404 + d) = x0[3 * nd + d];
      }
      // The curve runs on the time since the entry's window opened.
      const double F = rw[0] * curve_value_at(iw[1], t - rw[1]);
      double* out = ro + 10 * (int64_t{iw[5]} - 1);
      const int dir = iw[2];
      double f[3] = {0.0, 0.0, 0.0};
      if (iw[3] == 0 || cs == nullptr) {
        // dir counts from 1 to 3, so it names a global axis directly.
        f[dir - 1] = F;
      } else {
        // A system's record starts with its origin in words 0 to 2, followed by the axes;
        // direction 2 therefore begins at word 6.
        const double* axis = cs + 100 * (int64_t{iw[3]} - 1) + 3 * dir;
        for (int d = 0; d < 3; ++d) f[d] = F * axis[d];
      }
      for (int d = 0; d < 3; ++d) {
        ef[3 * nd + d] += f[d];
        out[d] += f[d];
      }
      out[3] += (f[0] * v[3 * nd] + f[1] * v[3 * nd + 1] + f[2] * v[3 * nd + 2]) * dt;
    }
  }
  if (!series_due()) return;
  for (int64_t i = 0; i < commands; ++i) {
    const double* out = ro + 10 * i;
    const double F = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    korvane::ascii_write(load_force_unit, "(e13.6,i10,5e13.5)", t, io[10 * i], F, out[0], out[1], out[2], out[3]);
  }
}

namespace {

// Gravity on the soil and smoothed particles of the domain (their external
// force) with its work; at the start the smoothed particles take the
// hydrostatic start pressure of their column.
void gravity_particles(double g, const double* e) {
  const int32_t* id = seg::optional(ip_pdomain_idata, 100);
  if (id == nullptr) return;
  const int64_t c12 = int64_t{id[0]} + id[1], c3 = id[2], c4 = id[3], N = c12 + c3 + c4;
  float* ef = seg::optional(ip_pdomain_eforce, 3 * N);
  const float* x = seg::optional(ip_pdomain_coord, 4 * N);
  const float* v = seg::optional(ip_pdomain_velo, 4 * N);
  const float* m = seg::optional(ip_pdomain_mass, N);
  const int32_t* leak = seg::optional(ip_pdomain_leak, N);
  if (!ef || !x || !v || !m || !leak) return;
  if (c4 > 0 && rglobal(w::time) == rglobal(w::start_time)) {
    float* p0 = seg::optional(ip_pdomain_pres0, N);
    const float* cm = seg::optional(ip_pdomain_cmat_sph, 3 * c4);
    // A very low start value, so the first particle found sets the level. Leaked particles are
    // passed over and do not raise the surface.
    double h = -1.0000000200408773e20;
    for (int64_t p = c12 + c3; p < N; ++p)
      if (leak[p] != 1) h = std::max(h, e[0] * x[4 * p] + e[1] * x[4 * p + 1] + e[2] * x[4 * p + 2]);
    for (int64_t p = c12 + c3; p < N && p0 && cm; ++p)
      if (leak[p] != 1)
        p0[p] = static_cast<float>(cm[2 * c4 + (p - c12 - c3)] * g * (h - (e[0] * x[4 * p] + e[1] * x[4 * p + 1] + e[2] * x[4 * p + 2])));
  }
  const double dt = rglobal(w::dt);
  double& work = rglobal(w::external_work);
  for (int64_t p = c12; p < N; ++p) {
    if (leak[p] == 1) continue;
    // A positive g pulls against e, which agrees with the depth being measured from the highest
    // point along e.
    for (int d = 0; d < 3; ++d) ef[3 * p + d] = static_cast<float>(ef[3 * p + d] - static_cast<double>(m[p]) * g * e[d]);
    // A particle falling against e has a negative velocity along it, so the work increases.
    work -= (v[4 * p] * e[0] + v[4 * p + 1] * e[1] + v[4 * p + 2] * e[2]) * m[p] * g * dt;
  }
}

}  // namespace

// Handles up to three directions, whose forces add up. The nodes get their load here, the
// particles through gravity_particles.
void gravity(int64_t sph_count) {
  (void)sph_count;
  const int64_t nodes = iglobal(w::node_count);
  if (iglobal(w::gravity_direction_1) == 0) return;
  // A model of particles alone has no nodes: the particles still fall.
  double* ef = nodes > 0 ? seg::need(ip_node_eforce, 3 * nodes) : nullptr;
  const double* mass = nodes > 0 ? seg::need(ip_node_mass, nodes) : nullptr;
  const double* added = nodes > 0 ? seg::optional(ip_node_addmass, nodes) : nullptr;
  const double t = rglobal(w::time);
  // The loop stops at the first direction that is not set, so the directions have to be filled
  // without gaps.
  for (int i = 1; i <= 3 && iglobal(152 + i) != 0; ++i) {
    // The curve value is multiplied by the factor of the direction, and the result is stored for
    // use elsewhere.
    const double g = curve_value_at(iglobal(155 + i), t) * rglobal(11637 + i);
    rglobal(24 + i) = g;
    const int dir = iglobal(152 + i);
    double e[3] = {0.0, 0.0, 0.0};
    if (iglobal(530 + i) == 0) {
      e[dir - 1] = 1.0;
    } else {
      int kind = 0;
      double o[3], ax[3][3], vel[3];
      // The axes are fetched again in each call, so the direction is that of the coordinate system
      // at this moment.
      get_csys_data(iglobal(530 + i), 0, 0, kind, o, ax[0], ax[1], ax[2], vel);
      for (int d = 0; d < 3; ++d) e[d] = ax[dir - 1][d];
    }
    // Added mass weighs only if this direction asks for it and the model has any.
    const bool with_added = iglobal(472 + i) == 1 && added != nullptr;
    for (int64_t k = 0; k < nodes; ++k) {
      const double m = mass[k] + (with_added ? added[k] : 0.0);
      for (int d = 0; d < 3; ++d) ef[3 * k + d] -= m * g * e[d];
    }
    if (iglobal(w::pdomain_present) == 1) gravity_particles(g, e);
  }
  // The start pressure is part of the state the run starts from: its energy
  // is in the first row, as the particle step will hold it from then on.
  if (iglobal(w::pdomain_present) == 1 && iglobal(w::gpu_particles) >= 1 && rglobal(w::time) == rglobal(w::start_time))
    rglobal(w::particle_internal_energy) += pdomain::sph_pressure_energy(true) - pdomain::sph_pressure_energy(false);
}

// Loads the elements of each command with mass times distance from the axis times the square of
// the angular velocity, spread over the nodes. The axis is the first axis of a coordinate system
// and passes through its origin.
void force_centrifugal() {
  const int64_t commands = iglobal(w::centrifugal_commands);
  if (commands == 0) return;
  static constexpr int node_count[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* ci = seg::need(ip_cent_idata, 10 * commands);
  const double* cr = seg::need(ip_cent_rdata, 10 * commands);
  const int32_t* ptr = seg::need(ip_cent_ptr, commands + 1);
  // The pointers count pairs from 1, so the last one minus 1 is the number of pairs, at two words
  // each.
  const int32_t* list = seg::optional(ip_cent_node, 2 * int64_t{ptr[commands] - 1});
  const double* cs = seg::need(ip_csys_rdat, 100);
  double* ef = seg::need(ip_node_eforce, 3 * nodes);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double t = rglobal(w::time);
  int32_t en[64];
  for (int64_t c = 0; c < commands; ++c) {
    if (t < cr[10 * c] || t > cr[10 * c + 1] || list == nullptr) continue;
    // The value 1 turns the load around, so that it points towards the axis.
    const double sign = ci[10 * c + 2] == 1 ? -1.0 : 1.0;
    const double* o = cs + 100 * (int64_t{ci[10 * c]} - 1);
    const double* a = o + 3;
    // The angular velocity comes from the curve at the time since the window opened. It enters
    // squared, so its sign has no effect.
    const double w = curve_value_at(ci[10 * c + 1], t - cr[10 * c]);
    for (int32_t p = ptr[c]; p < ptr[c + 1]; ++p) {
      const int32_t e = list[2 * (p - 1)], f = list[2 * (p - 1) + 1];
      if (element_fail(e, f) != 0) continue;
      const double me = element_mass(e, f);
      element_nodes(e, f, en);
      const int count = node_count[f];
      for (int q = 0; q < count; ++q) {
        double G = 1.0 / count;
        // The 64-node element splits its mass by node position: 8 corners at 1, 24 edge nodes at
        // 3, 24 face nodes at 9 and 8 inner nodes at 27 add up to 512. Other families share it
        // equally.
        if (f == 6) G = (q < 8 ? 1.0 : q < 32 ? 3.0 : q < 56 ? 9.0 : 27.0) / 512.0;
        const int64_t nd = en[q] - 1;
        const double r[3] = {x[3 * nd] - o[0], x[3 * nd + 1] - o[1], x[3 * nd + 2] - o[2]};
        // r_perp = a x (r x a) = (a.a) r - (a.r) a.
        const double ra = r[0] * a[0] + r[1] * a[1] + r[2] * a[2];
        const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
        // For an axis a = (0, 0, 1) and r = (3, 0, 5), ra = 5 and aa = 1, which leaves (3, 0, 0):
        // the part along the axis drops out.
        for (int d = 0; d < 3; ++d) ef[3 * nd + d] += sign * G * me * w * w * (aa * r[d] - ra * a[d]);
      }
    }
  }
}

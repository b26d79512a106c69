// *CONNECTOR_SPR: set-up and per-step force of the self-piercing rivets.
#include "solver/connectors/spr.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/connectors/footprint.h"
#include "solver/connectors/point_work.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

// Ties a slave footprint to a master footprint at each rivet and turns their relative motion into
// nodal forces. init_spr() goes over the same cards twice: pass 1 leaves running entry counts in
// the pointer segments, pass 2 fills the entry lists, the weights and one record per rivet. spr()
// rebuilds the two rivet points from those weights, splits their offset into axial and shear
// parts, and scales the force by a damage value kept in the record. spr_energy_update() works on
// the single-precision forces that spr() left behind, so it belongs after it.
constexpr int32_t kw = connector_spr_keyword;
constexpr int kSprUnit = 112;  // spr.out
// Strides of the integer and real records: rivet j starts at stride * (j - 1). The segment sizes
// are tested against the same constants, so a new record word has to fit below them.
constexpr int64_t kIWords = 50, kRWords = 60;
constexpr double kPi = 3.14159265358979323846;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
void unit3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  // A zero vector stays zero instead of turning into NaN.
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) a[i] /= l;
}

// Force branch of one mode: rising to the peak at xi, then linear to 0 at 1.
double branch(double peak, double xi, double lam) {
  // With peak 10 and xi 0.2, lam 0.1 gives 10 * (1 - 0.5^6) = 9.84, and lam 0.6 on the falling
  // line gives 10 * (1 - 0.4 / 0.8) = 5. The two parts meet at the peak for lam = xi, so the force
  // has no jump there.
  if (lam < xi) return peak * (1.0 - std::pow(1.0 - lam / xi, 6));
  return std::max(0.0, peak * (1.0 - (lam - xi) / (1.0 - xi)));
}

}  // namespace

// Both passes repeat the footprint search, and pass 2 works with the pointers left by pass 1, so
// the searches must find the same counts both times. Without rivets, or with a record or pointer
// segment that is too short, the routine returns with both counts at zero and stores nothing.
void init_spr(int32_t pass, int32_t& slave_entries, int32_t& master_entries) {
  const int32_t n = iglobal(w::rivet_count);
  slave_entries = master_entries = 0;
  if (n < 1) return;
  const init_mesh::Records rec(kw);
  const auto csys = db_segment(ip_csys_rdat);
  const auto x = db_segment(ip_node_coord);
  const auto nrm = db_segment(ip_node_norm);
  auto idata = db_segment(ip_spr_idata);
  auto rdata = db_segment(ip_spr_rdata);
  auto ps = db_segment(ip_spr_ptr_snode), pm = db_segment(ip_spr_ptr_mnode);
  if (idata.count < kIWords * n || rdata.count < kRWords * n || ps.count < n + 1 || pm.count < n + 1) return;
  using korvane::report_label;
  std::vector<int32_t> marks;
  if (pass == 2) {
    korvane::write_iinfo("[ SPR CONNECTORS ]", 0, 18, 0);
    korvane::write_blank();
  }
  int32_t total_s = 0, total_m = 0;
  for (int32_t j = 1; j <= n; ++j) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(rec.text(j, 80), title, titled, 80);
    // A title line pushes the data lines down by one, so the error calls add l0 to the line
    // number.
    const int32_t l0 = titled != 0 ? 1 : 0;
    const int32_t id = rec.i(j, 1), sp = rec.i(j, 2), mp = rec.i(j, 3), cs = rec.i(j, 4);
    const double R = rec.r(j, 1), h = rec.r(j, 2), mass = rec.r(j, 3);
    double law[9];
    for (int q = 0; q < 9; ++q) law[q] = rec.r(j, 4 + q);
    // The law divides by dn, dt, xin, xit, 1 - xin, 1 - xit and the mode
    // ratios: such values cannot be run.
    const int32_t lines[9] = {2, 2, 2, 2, 2, 3, 3, 3, 3}, fields[9] = {4, 5, 6, 7, 8, 1, 2, 3, 4};
    for (int q = 2; q < 9; ++q) {
      const double v = law[q];
      const bool bad = (q == 2 || q == 3) ? !(v > 0.0) : (q == 4 || q == 5) ? !(v > 0.0 && v < 1.0) : !(v > 0.0);
      if (bad) korvane::error0(kw, j, lines[q] + l0, fields[q], 852, 1);
    }
    const int32_t c_index = csys_u2i(cs, 0);
    if (c_index < 1 || csys.count < 100LL * c_index) korvane::error1(kw, j, 1 + l0, 4, 13, 1, cs, 0, 0);
    // A coordinate system takes 100 words. The origin comes first, then three axes, of which the
    // first, a, is the rivet direction given to the searches.
    const double* cr = csys.data() + 100LL * (c_index - 1);
    const double o[3] = {cr[0], cr[1], cr[2]}, a[3] = {cr[3], cr[4], cr[5]};
    const double ey[3] = {cr[6], cr[7], cr[8]}, ez[3] = {cr[9], cr[10], cr[11]};
    connector::Footprint side[2];
    const int32_t parts[2] = {sp, mp};
    for (int s = 0; s < 2; ++s) {
      const int32_t p = part_u2i(parts[s], 0);
      if (p < 1) korvane::error1(kw, j, 1 + l0, 2 + s, 1, 1, parts[s], 0, 0);
      // The element search runs only if the node search finds no footprint; the error is raised
      // when both fail.
      if (!connector::rivet_node_search(parts[s], o, a, R, h, marks, side[s]) &&
          !connector::element_search(p, o, a, h, side[s]))
        korvane::error0(kw, j, 1 + l0, 4, 21, 1);
    }
    const int32_t cnt[2] = {static_cast<int32_t>(side[0].nodes.size()), static_cast<int32_t>(side[1].nodes.size())};
    total_s += cnt[0];
    total_m += cnt[1];
    int32_t* iw = idata.data() + kIWords * (j - 1);
    double* rw = rdata.data() + kRWords * (j - 1);
    if (pass == 1) {
      // Running totals, not starts: two rivets with 4 and 3 slave entries leave 4, 7, 7 in ps.
      ps(j) = total_s;
      pm(j) = total_m;
      if (j == n) ps(n + 1) = total_s, pm(n + 1) = total_m;
      continue;
    }
    auto sn = db_segment(ip_spr_snode), mn = db_segment(ip_spr_mnode);
    auto sf = db_segment(ip_spr_sfun), mf = db_segment(ip_spr_mfun);
    db_view<int32_t> lists[2] = {sn, mn};
    db_view<int32_t> ptrs[2] = {ps, pm};
    // After this call ps(j) and pm(j) are read as the 1-based first entry of rivet j, so the list
    // addresses below must not be formed before it.
    connector::store_footprints(side, cnt, lists, ptrs, j, iw, rw);
    const double* xc = x.data();
    const int32_t* sl = sn.data() + (ps(j) - 1);
    const int32_t* ml = mn.data() + (pm(j) - 1);
    double* sw = sf.data() + (ps(j) - 1);
    double* mw = mf.data() + (pm(j) - 1);
    const double* normals = nrm.count >= 3 * iglobal(w::node_count) ? nrm.data() : nullptr;
    double xs[3], xm[3], nax[3], nsx[3];
    // First weights, along the y and z axes of the coordinate system, because the rivet axis is
    // not known yet.
    connector::define_sfun(sl, cnt[0], xc, ey, ez, o, sw, xs, side[0].element, side[0].family, side[0].zeta);
    connector::define_sfun(ml, cnt[1], xc, ey, ez, o, mw, xm, side[1].element, side[1].family, side[1].zeta);
    connector::axial_direction(side[1].element, side[1].family, side[1].thickness, side[1].zeta, ml, cnt[1], xc, normals,
                               a, nax);
    double e2[3], e1[3];
    // In-plane axes square to the master axis nax. For nax = x and ey = y, e2 is x cross y = z and
    // e1 is z cross x = y, so a coordinate system aligned with the rivet keeps its own axes.
    cross3(nax, ey, e2);
    unit3(e2);
    cross3(e2, nax, e1);
    unit3(e1);
    // The weights are taken again, now in the plane square to the axis and into the same arrays.
    // spr() uses them both to interpolate the rivet points and to spread the force.
    connector::define_sfun(sl, cnt[0], xc, e1, e2, o, sw, xs, side[0].element, side[0].family, side[0].zeta);
    connector::define_sfun(ml, cnt[1], xc, e1, e2, o, mw, xm, side[1].element, side[1].family, side[1].zeta);
    connector::axial_direction(side[0].element, side[0].family, side[0].thickness, side[0].zeta, sl, cnt[0], xc, normals,
                               a, nsx);
    iw[0] = id;
    iw[1] = 1;
    double dd[3];
    for (int i = 0; i < 3; ++i) rw[i] = xs[i], rw[3 + i] = xm[i], dd[i] = xm[i] - xs[i], rw[11 + i] = dd[i];
    rw[9] = 0.5 * mass;
    rw[10] = 0.5 * mass * h * h;
    rw[14] = std::sqrt(dot3(dd, dd));
    rw[15] = rw[16] = R;
    // The law sits in rw[19] to rw[27] in card order. The next word, rw[28], is the damage that
    // spr() carries from step to step.
    for (int q = 0; q < 9; ++q) rw[19 + q] = law[q];
    rw[29] = h;
    // End points of a segment of length h centred on each rivet point. Here both sides use the
    // master axis; spr() refreshes them with the axis of each side.
    for (int i = 0; i < 3; ++i) {
      rw[30 + i] = xs[i] - nax[i] * h / 2, rw[33 + i] = xs[i] + nax[i] * h / 2;
      rw[36 + i] = xm[i] - nax[i] * h / 2, rw[39 + i] = xm[i] + nax[i] * h / 2;
    }
    rw[42] = rw[43] = R;
    korvane::write_iinfo(report_label("CONNECTOR ID"), id, 30, 1);
    korvane::write_cinfo(report_label("TITLE"), title, 30, 80);
    korvane::write_iinfo(report_label("Slave part ID"), sp, 30, 1);
    korvane::write_iinfo(report_label("Master part ID"), mp, 30, 1);
    korvane::write_iinfo(report_label("Coordinate system ID"), cs, 30, 1);
    korvane::write_rinfo(report_label("R"), R, 30);
    korvane::write_rinfo(report_label("h"), h, 30);
    korvane::write_rinfo(report_label("mass"), rw[9], 30);
    static const char* const names[9] = {"Fn", "Ft", "dn", "dt", "xin", "xit", "a1", "a2", "a3"};
    for (int q = 0; q < 9; ++q) korvane::write_rinfo(report_label(names[q]), law[q], 30);
    korvane::write_blank();
  }
  slave_entries = total_s;
  master_entries = total_m;
  // Turns the last pointer into an exclusive end: a total of 7 entries becomes 8, so spr() sizes
  // its lists with ps[n] - 1 = 7 and can loop while e < ps[j].
  if (pass == 2) ps(n + 1) += 1, pm(n + 1) += 1;
}

// Works on one rivet at a time and keeps only the reference length and the damage as history. d
// runs from the slave to the master point, so a stretched rivet pulls the slave side with +F and
// the master side with -F.
void spr() {
  const int32_t n = iglobal(w::rivet_count);
  if (n < 1) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_spr_idata, kIWords * n);
  double* rdata = seg::need(ip_spr_rdata, kRWords * n);
  const int32_t* ps = seg::need(ip_spr_ptr_snode, int64_t{n} + 1);
  const int32_t* pm = seg::need(ip_spr_ptr_mnode, int64_t{n} + 1);
  const int32_t* sn = seg::need(ip_spr_snode, ps[n] - 1);
  const int32_t* mn = seg::need(ip_spr_mnode, pm[n] - 1);
  const double* sf = seg::need(ip_spr_sfun, ps[n] - 1);
  const double* mf = seg::need(ip_spr_mfun, pm[n] - 1);
  float* sforce = seg::need(ip_spr_sforce, 3LL * (ps[n] - 1));
  float* mforce = seg::need(ip_spr_mforce, 3LL * (pm[n] - 1));
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* nrm = seg::optional(ip_node_norm, 3 * nodes);
  double* force = seg::need(ip_node_force, 3 * nodes);
  const double time = rglobal(w::time);
  const bool first_step = time == rglobal(w::start_time);
  const bool rows = iglobal(w::run_report) == 1 && rglobal(w::since_series) >= rglobal(w::series_interval);
  // Forces go to the footprint nodes; the acceleration step hands those of
  // constrained nodes on to their masters.
  auto add = [&](int32_t m, const double* f) {
    double* t = force + 3 * int64_t{m - 1};
    for (int i = 0; i < 3; ++i) t[i] += f[i];
  };

  for (int32_t j = 1; j <= n; ++j) {
    const int32_t* iw = idata + kIWords * (j - 1);
    double* rw = rdata + kRWords * (j - 1);
    const int32_t s0 = ps[j - 1], s1 = ps[j], m0 = pm[j - 1], m1 = pm[j];
    // Cleared ahead of the early exit of the first step, so that spr_energy_update() finds zero
    // forces there and not old ones.
    for (int32_t e = s0; e < s1; ++e) sforce[3 * (e - 1)] = sforce[3 * (e - 1) + 1] = sforce[3 * (e - 1) + 2] = 0.0f;
    for (int32_t e = m0; e < m1; ++e) mforce[3 * (e - 1)] = mforce[3 * (e - 1) + 1] = mforce[3 * (e - 1) + 2] = 0.0f;
    double xs[3] = {0, 0, 0}, xm[3] = {0, 0, 0};
    for (int32_t e = s0; e < s1; ++e)
      for (int i = 0; i < 3; ++i) xs[i] += sf[e - 1] * x[3 * int64_t{sn[e - 1] - 1} + i];
    for (int32_t e = m0; e < m1; ++e)
      for (int i = 0; i < 3; ++i) xm[i] += mf[e - 1] * x[3 * int64_t{mn[e - 1] - 1} + i];
    const double d[3] = {xm[0] - xs[0], xm[1] - xs[1], xm[2] - xs[2]};
    double ns[3], nm[3];
    // The current offset d takes the place of the coordinate system axis that set-up passed here.
    connector::axial_direction(iw[2], iw[3], iw[4], rw + 50, sn + (s0 - 1), s1 - s0, x, nrm, d, ns);
    connector::axial_direction(iw[5], iw[6], iw[7], rw + 53, mn + (m0 - 1), m1 - m0, x, nrm, d, nm);
    // The first step fixes the reference length along the axis.
    if (first_step) {
      // The signed projection on the master axis replaces the plain distance stored by set-up.
      // This step gives no force, no damage and no output row.
      rw[14] = dot3(nm, d);
      continue;
    }
    const double L0 = rw[14];
    const double Fn = rw[19], Ft = rw[20], dn = rw[21], dtn = rw[22], xin = rw[23], xit = rw[24];
    const double a1 = rw[25], a2 = rw[26], a3 = rw[27], D = rw[28];
    // With nm = (1,0,0), L0 = 2 and d = (2.3,0.4,0), del is (0.3,0.4,0): the axial part vn is
    // (0.3,0,0) and the shear part vt is (0,0.4,0).
    const double del[3] = {d[0] - L0 * nm[0], d[1] - L0 * nm[1], d[2] - L0 * nm[2]};
    const double dnn = dot3(del, nm);
    const double vn[3] = {dnn * nm[0], dnn * nm[1], dnn * nm[2]};
    const double vt[3] = {del[0] - vn[0], del[1] - vn[1], del[2] - vn[2]};
    // These are lengths without sign, so pulling and pressing along the axis load the law alike.
    const double ln = std::sqrt(dot3(vn, vn)), lt = std::sqrt(dot3(vt, vt));
    const double un = ln / dn, ut = lt / dtn;
    double beta;
    // beta runs linearly from a1 at no damage to a2 at D = xit and on to a3 at D = 1. For xit =
    // 0.5, D = 0.75 gives the mean of a2 and a3.
    if (D < xit) {
      beta = (1.0 - D / xit) * a1 + (D / xit) * a2;
    } else {
      const double s = (D - xit) / (1.0 - xit);
      beta = (1.0 - s) * a2 + s * a3;
    }
    // Covers zero shear, where un / ut cannot be formed; the formula below tends to the same
    // values.
    double wn = 1.0, wt = 0.0;
    if (ut != 0.0) {
      // th is 0 for pure shear and tends to 1 for pure axial load; wn is 1 at both ends and 0 at
      // th = 2/3. Equal un and ut give th = 0.5, wn = 0.156 and wt = 0.844, so beta acts only on
      // mixed loading.
      const double th = (2.0 / kPi) * std::atan(un / ut);
      wn = 1.0 - 6.75 * th * th + 6.75 * th * th * th;
      wt = 1.0 - wn;
    }
    double lam = (wn + wt / beta) * std::sqrt(un * un + ut * ut);
    // The old damage is the lower bound, which makes damage irreversible, and 1 means full
    // separation.
    lam = std::min(std::max(lam, D), 1.0);
    const double fn = branch(Fn, xin, lam), ft = branch(Ft, xit, lam);
    double F[3] = {0, 0, 0}, Ftv[3] = {0, 0, 0};
    // Secant form: while lam stays at the old damage, the force falls in a straight line with the
    // displacement back to zero. The test avoids 0 / 0 for an undamaged rivet at rest.
    if (lam > 0.0)
      for (int i = 0; i < 3; ++i) {
        Ftv[i] = ft / (dtn * lam) * vt[i];
        F[i] = fn / (dn * lam) * vn[i] + Ftv[i];
      }
    double M[3];
    cross3(nm, Ftv, M);
    const double dn_d = dot3(d, nm);
    for (int i = 0; i < 3; ++i) M[i] *= dn_d;
    for (int32_t e = s0; e < s1; ++e) {
      const double f[3] = {sf[e - 1] * F[0], sf[e - 1] * F[1], sf[e - 1] * F[2]};
      for (int i = 0; i < 3; ++i) sforce[3 * (e - 1) + i] = static_cast<float>(f[i]);
      add(sn[e - 1], f);
    }
    // Master side: the force and the shear couple M. On an element footprint
    // the couple goes to the nodes as the forces whose work is M times the
    // turn of the master axis (the axis is the difference of two element
    // points): the couple then acts on what the law measures, and a rivet
    // between free parts keeps its energy. Node footprints take axial terms.
    if (iw[5] != 0) {
      // One axis weight per master entry, so an element footprint must not have more than 64
      // nodes.
      double dw[64] = {};
      connector::axis_weights(iw[6], iw[7], rw + 53, m1 - m0, dw);
      double a[3] = {0, 0, 0};
      for (int32_t e = m0; e < m1; ++e)
        for (int i = 0; i < 3; ++i) a[i] += dw[e - m0] * x[3 * int64_t{mn[e - 1] - 1} + i];
      const double la = std::sqrt(dot3(a, a));
      double g[3] = {0, 0, 0};
      // M is square to nm, so g = (M cross nm) / la acting over an axis of length la gives back
      // the couple M.
      if (la > 0.0) {
        cross3(M, nm, g);
        for (int i = 0; i < 3; ++i) g[i] /= la;
      }
      for (int32_t e = m0; e < m1; ++e) {
        double f[3];
        for (int i = 0; i < 3; ++i) {
          f[i] = -mf[e - 1] * F[i] + dw[e - m0] * g[i];
          mforce[3 * (e - 1) + i] = static_cast<float>(f[i]);
        }
        add(mn[e - 1], f);
      }
    }
    double S[3] = {0, 0, 0};
    for (int32_t e = m0; e < m1 && iw[5] == 0; ++e) {
      const double* xk = x + 3 * int64_t{mn[e - 1] - 1};
      const double r[3] = {xk[0] - xm[0], xk[1] - xm[1], xk[2] - xm[2]};
      double c[3];
      cross3(r, nm, c);
      // The sign makes the axial force of each node turn the same way as M, whichever side of the
      // rivet it lies on. S and the force loop below must use the same rule.
      const double sg = dot3(c, M) >= 0.0 ? -1.0 : 1.0;
      for (int i = 0; i < 3; ++i) S[i] += 2.0 * sg * mf[e - 1] * c[i];
    }
    const double s = std::max(std::sqrt(dot3(S, S)), 1e-20), Mabs = std::sqrt(dot3(M, M));
    for (int32_t e = m0; e < m1 && iw[5] == 0; ++e) {
      const double* xk = x + 3 * int64_t{mn[e - 1] - 1};
      const double r[3] = {xk[0] - xm[0], xk[1] - xm[1], xk[2] - xm[2]};
      double c[3];
      cross3(r, nm, c);
      const double sg = dot3(c, M) >= 0.0 ? -1.0 : 1.0;
      // The division by s scales the moment of the axial forces to the size of M. Two nodes with
      // weight 0.5 at y = 1 and y = -1, nm = x and M = (0,0,3) give s = 2, ax = 3 and -3, and
      // axial forces of -1.5 and 1.5, whose moment is 3 about z.
      const double ax = 2.0 * sg * Mabs / s;
      double f[3];
      for (int i = 0; i < 3; ++i) {
        f[i] = -mf[e - 1] * (F[i] + ax * nm[i]);
        mforce[3 * (e - 1) + i] = static_cast<float>(f[i]);
      }
      add(mn[e - 1], f);
    }
    if (rows)
      korvane::ascii_write(kSprUnit, "(e13.6,i10,10e13.5)", time, iw[0], lam, F[0], F[1], F[2], M[0], M[1], M[2], ln, lt,
                           rw[49]);
    const double h = rw[29];
    for (int i = 0; i < 3; ++i) {
      rw[i] = xs[i], rw[3 + i] = xm[i];
      rw[30 + i] = xs[i] - ns[i] * h / 2, rw[33 + i] = xs[i] + ns[i] * h / 2;
      rw[36 + i] = xm[i] - nm[i] * h / 2, rw[39 + i] = xm[i] + nm[i] * h / 2;
    }
    // Stored after the law has used the old value; it is the lower bound of lam in the next step.
    rw[28] = lam;
    rw[44] = lam;
  }
}

// Adds to a running total that is not reset here, so an extra call would add its work again.
void spr_energy_update() {
  const int32_t n = iglobal(w::rivet_count);
  if (n < 1) return;
  const int32_t* ps = seg::need(ip_spr_ptr_snode, int64_t{n} + 1);
  const int32_t* pm = seg::need(ip_spr_ptr_mnode, int64_t{n} + 1);
  const connector::PointWorkT<float> pw{n,
                                        kRWords,
                                        ps,
                                        pm,
                                        seg::need(ip_spr_snode, ps[n] - 1),
                                        seg::need(ip_spr_mnode, pm[n] - 1),
                                        seg::need(ip_spr_sforce, 3LL * (ps[n] - 1)),
                                        seg::need(ip_spr_mforce, 3LL * (pm[n] - 1)),
                                        seg::need(ip_spr_rdata, kRWords * n)};
  rglobal(w::rivet_energy) += connector::work_update(pw);
}

// *CONNECTOR_DAMPER: set-up and per-step force of the connector dampers.
#include "solver/connectors/damper.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/connectors/footprint.h"
#include "solver/connectors/point_work.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace {

constexpr int32_t kw = connector_damper_keyword;
constexpr int kDamperUnit = 145;  // damper.out
constexpr int kDamperFile = 66;
// The stride is the same in the integer and the real segment, so one offset serves both.
constexpr int64_t kWords = 100;  // words of a damper record
// Counted from 1: the energy sits at rw[kWd - 1].
constexpr int64_t kWd = 60;      // dissipated energy of a damper
constexpr double kNone = 1e20;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// c must not be the same array as a or b, since its components are written while a and b are still
// read.
void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// A zero vector stays zero instead of becoming NaN; damper() relies on this when the two axes are
// parallel.
void unit3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) a[i] /= l;
}

// Id 0 means no curve was given and yields 0, so that mode carries no curve force.
double curve_at(int32_t id, double x) {
  double v = 0.0;
  if (id != 0) load_curve(id, x, v);
  return v;
}

}  // namespace

// Runs in two passes over the same input. Pass 1 repeats the footprint search just to count and
// leaves running totals in ps and pm; pass 2 searches again, stores nodes, weights and state, and
// adds the masses. Both passes must find the same counts, or the blocks no longer fit the
// pointers.
void init_damper(int32_t pass, int32_t& slave_entries, int32_t& master_entries) {
  const int32_t n = iglobal(w::connector_damper_count);
  slave_entries = master_entries = 0;
  if (n < 1) return;
  const init_mesh::Records rec(kw);
  const auto csys = db_segment(ip_csys_rdat);
  const auto x = db_segment(ip_node_coord);
  const auto nrm = db_segment(ip_node_norm);
  auto idata = db_segment(ip_damper_idata);
  auto rdata = db_segment(ip_damper_rdata);
  auto ps = db_segment(ip_damper_ptr_snode), pm = db_segment(ip_damper_ptr_mnode);
  // Short segments end the call with both entry counts still 0.
  if (idata.count < kWords * n || rdata.count < kWords * n || ps.count < n + 1 || pm.count < n + 1) return;
  const bool log = iglobal(w::run_report) == 1;
  using korvane::report_label;
  std::vector<int32_t> marks;
  bool text = false;
  if (pass == 2) {
    korvane::write_iinfo("[ DAMPERS ]", 0, 11, 0);
    korvane::write_blank();
  }
  int32_t total_s = 0, total_m = 0;
  for (int32_t j = 1; j <= n; ++j) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(rec.text(j, 160), title, titled, 160);
    // A title takes one more input line, so the line numbers in the error calls shift by l0.
    const int32_t l0 = titled != 0 ? 1 : 0;
    const int32_t id = rec.i(j, 1), sp = rec.i(j, 2), mp = rec.i(j, 3), cs = rec.i(j, 4);
    const double R = rec.r(j, 1), h = rec.r(j, 2), m = rec.r(j, 3), eta = rec.r(j, 4), k = rec.r(j, 5);
    if (pass == 1 && log) {
      if (j == 1) {
        text = korvane::ascii_open(kDamperUnit, korvane::file_name_path(kDamperFile), korvane::AsciiStatus::unknown, true);
        if (text) {
          static const char* const rule = "#--------------------------------------------------------------|--------|";
          korvane::write_unit_system_out(kDamperUnit);
          korvane::ascii_write_line(kDamperUnit, rule);
          korvane::ascii_write_line(kDamperUnit, "#                            title                             |   id   |");
          korvane::ascii_write_line(kDamperUnit, rule);
        }
      }
      if (text) korvane::write_entity_row(kDamperUnit, title_adjust(title, id, 60), 60, id);
      if (text && j == n) korvane::ascii_write_line(kDamperUnit, "#");
    }
    // Curves: compression, shear, rotation, rate.
    int32_t curve[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
      const int32_t u = rec.i(j, 6 + c);
      if (u == 0) continue;
      curve[c] = curve_u2i(u, 0);
      // A curve number of 0 was skipped above as not given; here a number was given but has no
      // internal index.
      if (curve[c] == 0) korvane::error1(kw, j, 3 + l0, 1 + c, 10, 1, u, 0, 0);
    }
    const int32_t c_index = csys_u2i(cs, 0);
    if (c_index < 1 || csys.count < 100LL * c_index) korvane::error1(kw, j, 2 + l0, 3, 13, 1, cs, 0, 0);
    // 100 words per system: the origin, then three axes of three words. The first axis, a, is the
    // direction of the searches.
    const double* cr = csys.data() + 100LL * (c_index - 1);
    const double o[3] = {cr[0], cr[1], cr[2]}, a[3] = {cr[3], cr[4], cr[5]};
    const double ey[3] = {cr[6], cr[7], cr[8]}, ez[3] = {cr[9], cr[10], cr[11]};
    connector::Footprint side[2];
    const int32_t parts[2] = {sp, mp};
    for (int s = 0; s < 2; ++s) {
      const int32_t p = part_u2i(parts[s], 0);
      if (p < 1) korvane::error1(kw, j, 2 + l0, 1 + s, 1, 1, parts[s], 0, 0);
      // The element search runs only if the node search finds nothing; the error is raised when
      // both fail.
      if (!connector::damper_node_search(parts[s], o, a, R, h, marks, side[s]) &&
          !connector::element_search(p, o, a, h, side[s]))
        korvane::error0(kw, j, 2 + l0, 3, 21, 1);
    }
    const int32_t cnt[2] = {static_cast<int32_t>(side[0].nodes.size()), static_cast<int32_t>(side[1].nodes.size())};
    total_s += cnt[0];
    total_m += cnt[1];
    int32_t* iw = idata.data() + kWords * (j - 1);
    double* rw = rdata.data() + kWords * (j - 1);
    if (pass == 1) {
      // In pass 1 ps(j) is the last position of block j. Counts 3 and 2 give ps = 3, 5, with 5
      // repeated at n + 1.
      ps(j) = total_s;
      pm(j) = total_m;
      if (j == n) ps(n + 1) = total_s, pm(n + 1) = total_m;
    } else {
      // Blocks filled from their last position backwards.
      auto sn = db_segment(ip_damper_snode), mn = db_segment(ip_damper_mnode);
      auto sf = db_segment(ip_damper_sfun), mf = db_segment(ip_damper_mfun);
      db_view<int32_t> lists[2] = {sn, mn};
      db_view<int32_t> ptrs[2] = {ps, pm};
      connector::store_footprints(side, cnt, lists, ptrs, j, iw, rw);
      // Weights, master axis, rotated basis, final weights.
      const double* xc = x.data();
      // After store_footprints ps(j) is the first position of the block, counted from 1, hence the
      // minus 1. The 3, 5 of pass 1 have become 1, 4.
      const int32_t* sl = sn.data() + (ps(j) - 1);
      const int32_t* ml = mn.data() + (pm(j) - 1);
      double* sw = sf.data() + (ps(j) - 1);
      double* mw = mf.data() + (pm(j) - 1);
      double xs[3], xm[3], nax[3];
      // The weights are found twice. This first round uses the axes of the coordinate system; the
      // basis is then turned to the master axis and the weights are computed again in it,
      // overwriting sw, mw, xs and xm.
      connector::define_sfun(sl, cnt[0], xc, ey, ez, o, sw, xs, side[0].element, side[0].family, side[0].zeta);
      connector::define_sfun(ml, cnt[1], xc, ey, ez, o, mw, xm, side[1].element, side[1].family, side[1].zeta);
      connector::axial_direction(side[1].element, side[1].family, side[1].thickness, side[1].zeta, ml, cnt[1], xc,
                                 nrm.count >= 3 * iglobal(w::node_count) ? nrm.data() : nullptr, a, nax);
      double e2[3], e1[3];
      // e2 = nax x ey and e1 = e2 x nax are perpendicular to nax and to each other. With nax =
      // (1,0,0) and ey = (0,1,0) they come out as (0,0,1) and (0,1,0), so an unturned axis keeps
      // the original basis.
      cross3(nax, ey, e2);
      unit3(e2);
      cross3(e2, nax, e1);
      unit3(e1);
      connector::define_sfun(sl, cnt[0], xc, e1, e2, o, sw, xs, side[0].element, side[0].family, side[0].zeta);
      connector::define_sfun(ml, cnt[1], xc, e1, e2, o, mw, xm, side[1].element, side[1].family, side[1].zeta);
      iw[0] = id;
      iw[1] = 1;
      // Words 10 to 13 hold the compression, shear, rotation and rate curves, in the order
      // damper() reads them.
      for (int c = 0; c < 4; ++c) iw[10 + c] = curve[c];
      // rw[11] to rw[13] keep the initial vector from slave to master point; damper() measures
      // deformation against it, so it must come from the final weights.
      for (int i = 0; i < 3; ++i) rw[i] = xs[i], rw[3 + i] = xm[i], rw[11 + i] = xm[i] - xs[i];
      rw[6] = eta;
      rw[7] = k;
      rw[9] = m;
      rw[10] = m * h * h;
      // A factor of 1 means no reduction; these are the "last" factors that the first step reads.
      rw[20] = rw[21] = rw[22] = 1.0;
      korvane::write_iinfo(report_label("DAMPER ID"), id, 30, 1);
      korvane::write_cinfo(report_label("TITLE"), title, 30, 160);
      korvane::write_iinfo(report_label("Slave part ID"), sp, 30, 1);
      korvane::write_iinfo(report_label("Master part ID"), mp, 30, 1);
      korvane::write_iinfo(report_label("Coordinate system ID"), cs, 30, 1);
      korvane::write_rinfo(report_label("R"), R, 30);
      korvane::write_rinfo(report_label("h"), h, 30);
      korvane::write_blank();
    }
    // Time step of the damper; a damper without stiffness leaves it alone.
    double k_max = k;
    // The steepest slope of the compression and shear curves counts as stiffness beside k.
    if (curve[0] != 0) k_max = std::max(k_max, curve_max_slope(curve[0]));
    if (curve[1] != 0) k_max = std::max(k_max, curve_max_slope(curve[1]));
    // With stiffness but no mass the time step below would be 0, and a negative mass would put a
    // negative number under the root.
    if (m < 0.0 || (m == 0.0 && k_max > 0.0)) korvane::error0(kw, j, 2 + l0, 6, 853, 1);
    // Half of sqrt(m / k): m = 2 and k_max = 8 give 0.25. Taking the minimum makes it harmless
    // that both passes come here.
    if (k_max > 0.0) rglobal(w::dt_dampers) = std::min(rglobal(w::dt_dampers), 0.5 * std::sqrt(m / k_max));
  }
  slave_entries = total_s;
  master_entries = total_m;
  if (pass != 2) return;
  // Turns the last entry from a last position into one past the end. The example becomes 1, 4, 6,
  // so block j runs from ps(j) up to but not including ps(j + 1).
  ps(n + 1) += 1;
  pm(n + 1) += 1;
  auto mass = db_segment(ip_node_mass);
  const auto sn = db_segment(ip_damper_snode), mn = db_segment(ip_damper_mnode);
  const auto sf = db_segment(ip_damper_sfun), mf = db_segment(ip_damper_mfun);
  for (int32_t j = 1; j <= n; ++j) {
    // The view counts from 1, so word 10 is the mass stored as rw[9].
    const double m = rdata(kWords * (j - 1) + 10);
    // Half the mass goes to each side, shared by the weights: m = 4 on four nodes of weight 0.25
    // adds 0.5 per node. The masses are added to, so a second run of pass 2 would count them
    // twice.
    for (int32_t e = ps(j); e < ps(j + 1); ++e) mass(sn(e)) += 0.5 * m * sf(e);
    for (int32_t e = pm(j); e < pm(j + 1); ++e) mass(mn(e)) += 0.5 * m * mf(e);
  }
}

// Computes each damper from the current coordinates and the state of the last step, adds its
// forces to jforce and then overwrites that state. A second call within a step would therefore see
// zero increments and add the forces again.
void damper() {
  const int32_t n = iglobal(w::connector_damper_count);
  rglobal(w::damper_elastic_energy) = 0.0;
  rglobal(w::damper_dissipated_energy) = 0.0;
  if (n < 1) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_damper_idata, kWords * n);
  double* rdata = seg::need(ip_damper_rdata, kWords * n);
  const int32_t* ps = seg::need(ip_damper_ptr_snode, int64_t{n} + 1);
  const int32_t* pm = seg::need(ip_damper_ptr_mnode, int64_t{n} + 1);
  // ps[n] is one past the last entry, counted from 1, so ps[n] - 1 is the number of entries.
  const int32_t* sn = seg::need(ip_damper_snode, ps[n] - 1);
  const int32_t* mn = seg::need(ip_damper_mnode, pm[n] - 1);
  const double* sf = seg::need(ip_damper_sfun, ps[n] - 1);
  const double* mf = seg::need(ip_damper_mfun, pm[n] - 1);
  double* sforce = seg::need(ip_damper_sforce, 3LL * (ps[n] - 1));
  double* mforce = seg::need(ip_damper_mforce, 3LL * (pm[n] - 1));
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* nrm = seg::optional(ip_node_norm, 3 * nodes);
  double* jforce = seg::need(ip_node_jforce, 3 * nodes);
  const double time = rglobal(w::time), dt = rglobal(w::dt);
  const bool rows = iglobal(w::run_report) == 1 && rglobal(w::since_series) >= rglobal(w::series_interval);

  for (int32_t j = 1; j <= n; ++j) {
    const int32_t* iw = idata + kWords * (j - 1);
    double* rw = rdata + kWords * (j - 1);  // rw[0] is word 1
    const int32_t s0 = ps[j - 1], s1 = ps[j], m0 = pm[j - 1], m1 = pm[j];
    for (int32_t e = s0; e < s1; ++e) sforce[3 * (e - 1)] = sforce[3 * (e - 1) + 1] = sforce[3 * (e - 1) + 2] = 0.0;
    for (int32_t e = m0; e < m1; ++e) mforce[3 * (e - 1)] = mforce[3 * (e - 1) + 1] = mforce[3 * (e - 1) + 2] = 0.0;
    // 1. Footprint points and axes.
    double xs[3] = {0, 0, 0}, xm[3] = {0, 0, 0};
    // The footprint point is the weighted sum of its nodes' positions, using the weights fixed at
    // set-up.
    for (int32_t e = s0; e < s1; ++e)
      for (int i = 0; i < 3; ++i) xs[i] += sf[e - 1] * x[3 * int64_t{sn[e - 1] - 1} + i];
    for (int32_t e = m0; e < m1; ++e)
      for (int i = 0; i < 3; ++i) xm[i] += mf[e - 1] * x[3 * int64_t{mn[e - 1] - 1} + i];
    const double d[3] = {xm[0] - xs[0], xm[1] - xs[1], xm[2] - xs[2]};
    double ns[3], nm[3];
    // Words 2 to 4 and rw + 50 describe the slave element, words 5 to 7 and rw + 53 the master
    // one; d takes the place that the system axis a had at set-up.
    connector::axial_direction(iw[2], iw[3], iw[4], rw + 50, sn + (s0 - 1), s1 - s0, x, nrm, d, ns);
    connector::axial_direction(iw[5], iw[6], iw[7], rw + 53, mn + (m0 - 1), m1 - m0, x, nrm, d, nm);
    // 2. Compression and shear.
    const double del[3] = {d[0] - rw[11], d[1] - rw[12], d[2] - rw[13]};
    // Splits the change of d along and across the master axis. With nm = (0,0,1), initial d =
    // (0,0,1) and d = (0.1,0,0.8), dn is -0.2, so compression c is 0.2 and shear s is 0.1 along
    // (1,0,0).
    const double dn = dot3(del, nm);
    const double c = -dn;
    double dtan[3] = {del[0] - dn * nm[0], del[1] - dn * nm[1], del[2] - dn * nm[2]};
    const double s = std::sqrt(dot3(dtan, dtan));
    double tt[3] = {0, 0, 0};
    if (s > 0.0)
      for (int i = 0; i < 3; ++i) tt[i] = dtan[i] / s;
    // 3. Rates (none before the first step has a length).
    const double cdot = dt > 0.0 ? (c - rw[14]) / dt : 0.0;
    const double sdot = dt > 0.0 ? (s - rw[15]) / dt : 0.0;
    const double eta = rw[6], k = rw[7];
    // 4. Normal factor.
    double fc = 1.0;
    // Moving back towards c = 0 is unloading and scales the force by 1 - eta, for example 0.7 for
    // eta = 0.3; moving away from it uses the rate curve. With cdot = 0 the factor stays 1.
    if ((cdot < 0.0 && c > 0.0) || (cdot > 0.0 && c < 0.0)) fc = 1.0 - eta;
    else if ((cdot < 0.0 && c <= 0.0) || (cdot > 0.0 && c >= 0.0)) fc = iw[13] != 0 ? curve_at(iw[13], std::fabs(cdot)) : 1.0;
    // 5. Shear factor.
    double fs = sdot < 0.0 ? 1.0 - eta : 1.0;
    // 6. Rotation.
    double mh[3];
    // For unit axes the length of the cross product is the sine of the angle between them, so 0.5
    // gives phi = 30 degrees. The cap at 1 keeps rounding from pushing asin out of its range.
    cross3(ns, nm, mh);
    const double sphi = std::min(1.0, std::sqrt(dot3(mh, mh)));
    unit3(mh);
    const double phi = std::asin(sphi) * 57.29577951308232;
    // phi stays in degrees for the curve, while the rate is turned to radians so that moment times
    // rate is power.
    const double phidot = dt > 0.0 ? (phi - rw[16]) * 0.017453292519943295 / dt : 0.0;
    const double fphi = phidot < 0.0 ? 1.0 - eta : 1.0;
    // 7-8. Curve values and mode forces.
    const double Fc = curve_at(iw[10], c), Fs = curve_at(iw[11], s), Mphi = curve_at(iw[12], phi);
    double Fn = fc * Fc, Ft = fs * Fs;
    const double M = fphi * Mphi;
    // 9. Stiffness bound.
    if (k != 0.0) {
      // The force may not jump further from its last value than k times the step's displacement.
      // With k = 100, a step of 0.001, a last force of 5 and a curve force of 6, Fn becomes 5.1.
      const double fn_last = rw[20] * rw[17], ft_last = rw[21] * rw[18];
      if (std::fabs(k * cdot * dt) < std::fabs(Fn - fn_last)) {
        Fn = fn_last + k * cdot * dt;
        // The factor is refitted (5.1 / 6 = 0.85), so that the dissipation and the next step's
        // last force, factor times curve value, agree with the limited force. A zero curve value
        // keeps the old factor.
        if (Fc != 0.0) fc = Fn / Fc;
      }
      if (std::fabs(k * sdot * dt) < std::fabs(Ft - ft_last)) {
        Ft = ft_last + k * sdot * dt;
        if (Fs != 0.0) fs = Ft / Fs;
      }
    }
    // 10. Dissipation of the step.
    double dwd = 0.0;
    // Mean of the last and the new curve value times displacement times the lost share; the 0.5
    // follows below. Factor 0.7, step 0.01 and values 110 and 90 give 0.3. Here a factor above 1
    // from the rate curve also counts, unlike for shear and rotation.
    if (fc != 1.0) dwd += std::fabs(1.0 - fc) * std::fabs(cdot) * std::fabs(Fc + rw[17]) * dt;
    if (fs < 1.0) dwd += std::fabs(sdot) * (1.0 - fs) * std::fabs(Fs + rw[18]) * dt;
    if (fphi < 1.0) dwd += std::fabs(phidot) * (1.0 - fphi) * std::fabs(Mphi + rw[19]) * dt;
    rw[kWd - 1] += 0.5 * dwd;
    // 11. Curve values and factors.
    rw[17] = Fc, rw[18] = Fs, rw[19] = Mphi;
    rw[20] = fc, rw[21] = fs, rw[22] = fphi;
    // 12-13. Connector force (master side) and couple.
    const double F[3] = {Fn * nm[0] - Ft * tt[0], Fn * nm[1] - Ft * tt[1], Fn * nm[2] - Ft * tt[2]};
    double T[3];
    cross3(F, d, T);
    for (int i = 0; i < 3; ++i) T[i] -= M * mh[i];
    const double tau = std::sqrt(dot3(T, T));
    double Th[3] = {0, 0, 0};
    if (tau > 0.0)
      for (int i = 0; i < 3; ++i) Th[i] = T[i] / tau;
    // 14-15. Distribution on each side.
    auto spread = [&](const int32_t* list, const double* wts, int32_t first, int32_t last, const double* xp,
                      const double* ax, double sign, double* store) {
      // The tiny starting values keep Wp / Wn and tau / L finite when one group is empty or the
      // couple is zero.
      double P = 1e-20, Wp = 1e-20, N = 1e-20, Wn = 1e-20;
      for (int32_t e = first; e < last; ++e) {
        const double* xk = x + 3 * int64_t{list[e - 1] - 1};
        const double r[3] = {xk[0] - xp[0], xk[1] - xp[1], xk[2] - xp[2]};
        double g[3];
        cross3(r, Th, g);
        const double rho = std::sqrt(dot3(g, g));
        if (rho > 0.0 && dot3(g, ax) > 0.0) P += rho * wts[e - 1], Wp += wts[e - 1];
        else N += rho * wts[e - 1], Wn += wts[e - 1];
      }
      // The couple becomes axial forces of opposite sign on the two groups. alpha makes them
      // cancel in sum, q * Wp = alpha * q * Wn, and q makes their moment tau. Four nodes of weight
      // 0.25 with arm 1, two per group, give alpha = 1, L = 1 and q = tau.
      const double alpha = Wp / Wn, L = alpha * N + P, q = tau / L;
      for (int32_t e = first; e < last; ++e) {
        const int32_t node = list[e - 1];
        const double* xk = x + 3 * int64_t{node - 1};
        const double r[3] = {xk[0] - xp[0], xk[1] - xp[1], xk[2] - xp[2]};
        double g[3];
        cross3(r, Th, g);
        const double rho = std::sqrt(dot3(g, g));
        // This must be the same test as in the first loop, or nodes would carry the factor of the
        // other group and the sums would no longer cancel.
        const double f = rho > 0.0 && dot3(g, ax) > 0.0 ? -q : alpha * q;
        for (int i = 0; i < 3; ++i) {
          const double v = sign * wts[e - 1] * (F[i] + f * ax[i]);
          // store keeps the share of this entry alone for damper_energy_update, while jforce
          // accumulates, since a node may belong to several footprints.
          store[3 * (e - 1) + i] = v;
          jforce[3 * int64_t{node - 1} + i] += v;
        }
      }
    };
    // The opposite signs give the slave side -F and the master side F, each along its own axis for
    // the couple.
    spread(sn, sf, s0, s1, xs, ns, -1.0, sforce);
    spread(mn, mf, m0, m1, xm, nm, 1.0, mforce);
    // 16. Energies.
    const double wd = rw[kWd - 1], we = rw[49] - wd;
    rglobal(w::damper_elastic_energy) += we;
    rglobal(w::damper_dissipated_energy) += wd;
    // 17. State.
    for (int i = 0; i < 3; ++i) rw[i] = xs[i], rw[3 + i] = xm[i];
    // The deformations replace those of the last step after the rates have been formed from them.
    rw[14] = c, rw[15] = s, rw[16] = phi;
    if (rows) korvane::ascii_write(kDamperUnit, "(e13.6,i10,7e13.5)", time, iw[0], Fn, Ft, tau, c, s, we, wd);
  }
}

// Hands the stored entry forces and the damper records to work_update. It reads sforce and mforce
// as damper() left them, so it has to run after damper() and before the next call clears them.
void damper_energy_update() {
  const int32_t n = iglobal(w::connector_damper_count);
  if (n < 1) return;
  const int32_t* ps = seg::need(ip_damper_ptr_snode, int64_t{n} + 1);
  const int32_t* pm = seg::need(ip_damper_ptr_mnode, int64_t{n} + 1);
  connector::PointWork pw{n,
                          kWords,
                          ps,
                          pm,
                          seg::need(ip_damper_snode, ps[n] - 1),
                          seg::need(ip_damper_mnode, pm[n] - 1),
                          seg::need(ip_damper_sforce, 3LL * (ps[n] - 1)),
                          seg::need(ip_damper_mforce, 3LL * (pm[n] - 1)),
                          seg::need(ip_damper_rdata, kWords * n)};
  connector::work_update(pw);
}
